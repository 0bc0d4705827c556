// A select filling its width, one item per pair of value and text.
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./Select";
import { cn } from "./cn";

export type OptionItem = readonly [value: string, text: string];

export type OptionSelectProps = {
  label: string;
  value: string;
  onChange: (value: string) => void;
  items: readonly OptionItem[];
  disabled?: boolean;
  size?: "sm" | "default";
  className?: string;
};

export function OptionSelect({ label, value, onChange, items, disabled, size, className }: OptionSelectProps) {
  return (
    <Select value={value} onValueChange={onChange} disabled={disabled}>
      <SelectTrigger aria-label={label} size={size} className={cn("w-full", className)}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {items.map(([itemValue, text]) => (
          <SelectItem key={itemValue} value={itemValue}>
            {text}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
