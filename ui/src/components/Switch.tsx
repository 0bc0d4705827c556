import * as SwitchPrimitive from "@radix-ui/react-switch";
import type { ComponentProps } from "react";

import { cn } from "./cn";

// The pill and its thumb, which slides to the far end when on.
const sizes = {
  default: { root: "h-7 w-12 border-2", thumb: "size-6 data-[state=checked]:translate-x-5" },
  sm: { root: "h-3.5 w-6 border", thumb: "size-3 data-[state=checked]:translate-x-2.5" },
} as const;

export type SwitchSize = keyof typeof sizes;

export function Switch({
  className,
  size = "default",
  ...props
}: ComponentProps<typeof SwitchPrimitive.Root> & { size?: SwitchSize }) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      data-size={size}
      className={cn(
        "peer inline-flex shrink-0 items-center rounded-full border-transparent shadow-xs outline-none " +
          "transition-all data-[state=checked]:bg-primary data-[state=unchecked]:bg-border " +
          "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 " +
          "disabled:pointer-events-none disabled:opacity-50",
        sizes[size].root,
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        data-slot="switch-thumb"
        className={cn(
          "pointer-events-none block rounded-full bg-background ring-0 transition-transform " +
            "data-[state=unchecked]:translate-x-0 dark:data-[state=checked]:bg-primary-foreground " +
            "dark:data-[state=unchecked]:bg-foreground",
          sizes[size].thumb,
        )}
      />
    </SwitchPrimitive.Root>
  );
}
