import { translateText } from "../i18n";

// A failure text, translated when it is a known code; always plain text.
export function ErrorLine({ text, className = "" }: { text: string; className?: string }) {
  if (!text) return null;
  return (
    <p className={`compact-error ${className}`.trim()} role="alert">
      {translateText(text)}
    </p>
  );
}
