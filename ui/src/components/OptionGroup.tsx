// A row of options sharing the width: each is a label holding an invisible
// radio that covers it, and the option's text.
import { useId } from "react";

import { RadioGroup, RadioGroupItem } from "./RadioGroup";
import { cn } from "./cn";
import type { OptionItem } from "./OptionSelect";

export type OptionGroupProps = {
  label: string;
  value: string;
  onChange: (value: string) => void;
  items: readonly OptionItem[];
  disabled?: boolean;
  className?: string;
};

export function OptionGroup({ label, value, onChange, items, disabled, className }: OptionGroupProps) {
  const group = useId();
  return (
    <RadioGroup
      aria-label={label}
      value={value}
      onValueChange={onChange}
      disabled={disabled}
      orientation="horizontal"
      className={cn("option-group flex gap-0 rounded-[9px] bg-muted p-[3px]", className)}
    >
      {items.map(([itemValue, text]) => {
        const id = `${group}-${itemValue}`;
        return (
          <label
            key={itemValue}
            htmlFor={id}
            data-checked={itemValue === value || undefined}
            className={
              "option relative flex min-h-7 min-w-0 flex-1 items-center justify-center rounded-[7px] border " +
              "border-transparent px-1.5 py-1 text-xs whitespace-nowrap " +
              "data-[checked]:border-border data-[checked]:bg-background data-[checked]:shadow-[0_1px_3px_#0001] " +
              "has-[:disabled]:opacity-50 has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-offset-2 " +
              "has-[:focus-visible]:outline-primary"
            }
          >
            <RadioGroupItem
              id={id}
              value={itemValue}
              className="absolute inset-0 size-auto aspect-auto rounded-[7px] border-0 opacity-0 shadow-none"
            />
            {text}
          </label>
        );
      })}
    </RadioGroup>
  );
}
