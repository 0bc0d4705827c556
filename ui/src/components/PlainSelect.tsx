import type { ComponentProps } from "react";

import { cn } from "./cn";

export type PlainOption = readonly [value: string | number, text: string];

// The browser's own select, as the strips use it: its list is not bound by
// the small strip window.
export function PlainSelect({
  options,
  className,
  ...props
}: Omit<ComponentProps<"select">, "children"> & { options: readonly PlainOption[] }) {
  return (
    <select data-slot="plain-select" className={cn(className)} {...props}>
      {options.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </select>
  );
}
