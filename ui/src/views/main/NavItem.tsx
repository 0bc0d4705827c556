import type { ComponentProps } from "react";

import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import type { IconRole } from "../../components/icons";
import { icons } from "../../components/icons";

// A toolbar item: its icon over its caption.
export function NavItem({
  icon,
  caption,
  className,
  ...props
}: ComponentProps<"button"> & { icon: IconRole; caption: string }) {
  const Icon = icons[icon];
  return (
    <Button variant="ghost" className={cn("nav-item", className)} {...props}>
      <Icon />
      <span>{caption}</span>
    </Button>
  );
}
