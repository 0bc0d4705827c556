// Page start: texts, view, theme, then the root component, once.
import "./style.css";

import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { i18n, setupTexts } from "./i18n";
import { PageRoot } from "./runtime/PageRoot";
import { applyTheme, rootElement, storedTheme } from "./runtime/theme";
import { ViewFor } from "./views";

setupTexts();
const view = new URLSearchParams(window.location.search).get("view") || "main";
const root = rootElement();
root.dataset.view = view;
applyTheme(storedTheme(), view);
createRoot(root).render(
  <I18nextProvider i18n={i18n}>
    <PageRoot view={view}>
      <ViewFor view={view} />
    </PageRoot>
  </I18nextProvider>,
);
