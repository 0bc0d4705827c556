// The four views, one per window.
import type { View } from "../runtime/PageRoot";
import { MainView } from "./main/MainView";
import { PromptToolbar } from "./prompter/PromptToolbar";
import { RegionConfigToolbar } from "./region/RegionConfigToolbar";
import { SettingsPanel } from "./settings/SettingsPanel";

export function ViewFor({ view }: { view: View }) {
  switch (view) {
    case "main":
      return <MainView />;
    case "region":
      return <RegionConfigToolbar />;
    case "prompter":
      return <PromptToolbar />;
    case "settings":
      return <SettingsPanel />;
    default:
      return null;
  }
}
