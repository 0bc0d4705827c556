import { useTranslation } from "react-i18next";

import { Field, FieldDescription, FieldGroup, FieldLabel } from "../../components/Field";
import { icons } from "../../components/icons";
import { OptionGroup } from "../../components/OptionGroup";
import { OptionSelect } from "../../components/OptionSelect";
import { Separator } from "../../components/Separator";
import { chooseLanguage, translateText } from "../../i18n";
import { deviceItems } from "../../runtime/helpers";
import { usePage } from "../../runtime/PageRoot";
import { statusText } from "../../runtime/status";
import { UpdatePanel } from "./UpdatePanel";
import { useSystemDark } from "./useSystemDark";

const languageItems = [
  ["zh-CN", "简体中文"],
  ["en", "English"],
] as const;

// Display, theme, language, and the updater in short.
export function AppearanceSection() {
  const { t, i18n } = useTranslation();
  const { status, sessionActive, themeChoice, chooseTheme, runAction } = usePage();
  const systemDark = useSystemDark();
  const displayID = statusText(status, "displayID");

  return (
    <FieldGroup>
      <Field>
        <FieldLabel>{t("display")}</FieldLabel>
        <OptionSelect
          label={t("display")}
          value={displayID}
          items={deviceItems(status.catalog, "displays", displayID, translateText)}
          disabled={sessionActive}
          onChange={(id) => void runAction("configure", { displayID: id })}
        />
      </Field>
      <Field>
        <FieldLabel>{t("theme")}</FieldLabel>
        <OptionGroup
          label={t("theme")}
          value={themeChoice}
          onChange={chooseTheme}
          items={[
            ["system", t("system")],
            ["light", t("light")],
            ["dark", t("dark")],
          ]}
        />
        {themeChoice === "system" && (
          <FieldDescription>{t("currentSystem", { mode: t(systemDark ? "dark" : "light") })}</FieldDescription>
        )}
      </Field>
      <Separator />
      <Field>
        <FieldLabel>{t("language")}</FieldLabel>
        <OptionSelect label={t("language")} value={i18n.language} items={languageItems} onChange={chooseLanguage} />
      </Field>
      <p className="helper info-line">
        <icons.info aria-hidden="true" />
        <span>{t("autoSaved")}</span>
      </p>
      <Separator />
      <UpdatePanel zh={i18n.language === "zh-CN"} locked={sessionActive} compact />
    </FieldGroup>
  );
}
