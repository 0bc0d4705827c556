import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { translateText } from "../../i18n";
import { openSettings } from "../../runtime/settings";

// After a recording: the result's phase, opening the saved files.
export function ResultEntry({ phase }: { phase: string }) {
  return (
    <Button
      variant="secondary"
      size="sm"
      className="result-entry"
      onClick={(event) => void openSettings("results", event.currentTarget)}
    >
      {translateText(phase)}
      <icons.folder />
    </Button>
  );
}
