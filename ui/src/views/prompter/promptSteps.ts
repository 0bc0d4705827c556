// The prompter strip's font sizes and speeds: the choices offered, with the
// current value among them when it is none of them, and the steps of the
// minus and plus buttons, which never leave the native side's bounds.

export type Stepper = {
  min: number;
  max: number;
  choices: readonly number[];
};

export const fontSteps: Stepper = {
  min: 24,
  max: 48,
  choices: Array.from({ length: 13 }, (_, i) => 24 + 2 * i),
};

export const speedSteps: Stepper = {
  min: 2,
  max: 100,
  choices: [2, 4, 8, 12, 16, 20, 24, 30, 40, 50, 60, 80, 100],
};

export function choicesWith(steps: Stepper, current: number): number[] {
  return steps.choices.includes(current) ? [...steps.choices] : [...steps.choices, current].sort((a, b) => a - b);
}

export function stepDown(steps: Stepper, current: number): number {
  return Math.max(steps.min, current - 2);
}

export function stepUp(steps: Stepper, current: number): number {
  return Math.min(steps.max, current + 2);
}
