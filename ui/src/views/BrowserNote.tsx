import { useTranslation } from "react-i18next";

import { usePage } from "../runtime/PageRoot";

// In a plain browser the page is only a preview; it says so.
export function BrowserNote() {
  const { t } = useTranslation();
  const page = usePage();
  return page.insideShell ? null : <p className="browser-note">{t("nativeRequired")}</p>;
}
