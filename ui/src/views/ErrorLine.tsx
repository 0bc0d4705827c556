import { icons } from "../components/icons";
import { translateText } from "../i18n";

// A failure text, translated when it is a known code; always plain text.
export function ErrorLine({ text, className = "", icon = false }: { text: string; className?: string; icon?: boolean }) {
  if (!text) return null;
  return (
    <p className={`compact-error ${className}`.trim()} role="alert">
      {icon && <icons.error aria-hidden="true" />}
      <span>{translateText(text)}</span>
    </p>
  );
}
