import type { ReactNode } from "react";

import { Button } from "../../components/Button";
import { icons, type IconRole } from "../../components/icons";

// A device on the toolbar: its icon, its name cut to the button's width,
// anything more (the meter) and the menu chevron.
export function DeviceButton({
  icon,
  label,
  name,
  disabled,
  onOpen,
  children,
}: {
  icon: IconRole;
  label: string;
  name: string;
  disabled: boolean;
  onOpen: (button: HTMLElement) => void;
  children?: ReactNode;
}) {
  const Icon = icons[icon];
  return (
    <Button
      variant="ghost"
      className="nav-device"
      aria-label={label}
      title={name}
      disabled={disabled}
      onClick={(event) => onOpen(event.currentTarget)}
    >
      <Icon />
      <span className="device-name">{name}</span>
      {children}
      <icons.menu className="chevron" />
    </Button>
  );
}
