// Pop-ups are portalled into the page's root element: outside it neither the
// palette nor the dark class reach them.
import { rootElement } from "../runtime/theme";

export function portalContainer(): HTMLElement {
  return rootElement();
}
