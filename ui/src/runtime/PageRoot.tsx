// The root of every page: the status poll, actions, the page error, the
// theme, the shell's events, dragging and the window sizes around the view.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";

import { switchLanguage, languageKey } from "../i18n";
import { errorText, insideShell, invoke, listen, nativeRequest, type Unlisten } from "./bridge";
import { isCapturing, isSessionActive, resultPhases } from "./helpers";
import { OverlayDrag } from "./overlayDrag";
import { closeSettings, focusOwner, openSettings } from "./settings";
import { defaultStatus, isStatusRecord, phaseOf, statusText, type StatusSnapshot } from "./status";
import { readStored, themeKey, writeStored } from "./storage";
import { appliedTheme, applyTheme, onSystemAppearance, rootElement, storedTheme, type ThemeChoice } from "./theme";

export type View = "main" | "region" | "prompter" | "settings" | (string & {});

export const pollInterval = 300;

// The region strip's size inputs and their edit state.
export type SizeEdit = {
  widthText: string;
  heightText: string;
  invalidSize: boolean;
  customMode: boolean;
  editPending: boolean;
  editGeneration: number;
};

const initialSizes: SizeEdit = {
  widthText: "1080",
  heightText: "1920",
  invalidSize: false,
  customMode: false,
  editPending: false,
  editGeneration: 0,
};

type PointerHandlers = {
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerMove: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerUp: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: ReactPointerEvent<HTMLElement>) => void;
};

export type Page = {
  view: View;
  insideShell: boolean;
  status: StatusSnapshot;
  error: string;
  setError: (text: string) => void;
  busy: boolean;
  section: string;
  themeChoice: ThemeChoice;
  // The settings page's theme choice: stored for every window and applied.
  chooseTheme: (choice: ThemeChoice) => void;
  sizes: SizeEdit;
  // Changes the size inputs; editPending counts at once, also for a poll
  // already under way.
  updateSizes: (change: Partial<SizeEdit>) => void;
  sessionActive: boolean;
  capturing: boolean;
  // The error text the view shows, untranslated.
  viewError: string;
  runAction: (action: string, params?: Record<string, unknown>) => Promise<StatusSnapshot | undefined>;
  // For the view's main element: its size is reported and it carries the drag.
  panelRef: (element: HTMLElement | null) => void;
  dragHandlers: PointerHandlers;
};

const PageContext = createContext<Page | null>(null);

export function usePage(): Page {
  const page = useContext(PageContext);
  if (!page) throw new Error("usePage outside PageRoot");
  return page;
}

// Which error a view shows: the page's own first, then the status's.
export function viewErrorText(view: View, pageError: string, status: StatusSnapshot, section: string): string {
  if (pageError) return pageError;
  switch (view) {
    case "main":
      return statusText(status, "error") || statusText(status, "monitorError");
    case "region":
      return statusText(status, "error");
    case "settings":
      return section === "beauty" ? "" : statusText(status, "error");
    default:
      return "";
  }
}

// Presses on controls do not drag.
const noDrag = 'button, input, textarea, select, a, label, [role="combobox"], [role="radio"], [role="switch"]';

function startsDrag(event: ReactPointerEvent<HTMLElement>): boolean {
  if (!insideShell || event.button !== 0) return false;
  const target = event.target;
  return !(target instanceof Element && target.closest(noDrag));
}

function initialSection(): string {
  return new URLSearchParams(window.location.search).get("section") ?? "appearance";
}

export function PageRoot({ view, children }: { view: View; children?: ReactNode }) {
  const { i18n } = useTranslation();
  const language = i18n.language;

  const [status, setStatusState] = useState<StatusSnapshot>(defaultStatus);
  const [error, setErrorState] = useState("");
  const [busy, setBusy] = useState(false);
  const [section, setSection] = useState(initialSection);
  const [themeChoice, setThemeChoice] = useState<ThemeChoice>(storedTheme);
  const [sizes, setSizes] = useState<SizeEdit>(initialSizes);
  const [panel, setPanel] = useState<HTMLElement | null>(null);

  const mounted = useRef(false);
  const statusRef = useRef<StatusSnapshot>(defaultStatus);
  const editPending = useRef(false);
  const sizesSeeded = useRef(false);
  const interfaceSent = useRef(false);
  const previousPhase = useRef("idle");
  const pollInFlight = useRef(false);
  const toolbarSized = useRef(false);

  const setError = useCallback((text: string) => {
    if (mounted.current) setErrorState(text);
  }, []);

  const setStatus = useCallback((next: StatusSnapshot) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  const updateSizes = useCallback((change: Partial<SizeEdit>) => {
    // Held at once: a poll reply may arrive before the next render.
    if (change.editPending !== undefined) editPending.current = change.editPending;
    setSizes((current) => ({ ...current, ...change }));
  }, []);

  const chooseTheme = useCallback(
    (choice: ThemeChoice) => {
      setThemeChoice(choice);
      writeStored(themeKey, choice);
      applyTheme(choice, view);
    },
    [view],
  );

  const runAction = useCallback<Page["runAction"]>(
    async (action, params = {}) => {
      setError("");
      setBusy(true);
      try {
        const result = await nativeRequest(action, params);
        if (!isStatusRecord(result)) return undefined;
        if (mounted.current) setStatus(result);
        return result;
      } catch (failure) {
        setError(errorText(failure));
        return undefined;
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
    [setError, setStatus],
  );

  // One poll step; a tick that finds the previous one under way does nothing.
  const pollStatus = useCallback(async () => {
    if (!insideShell || pollInFlight.current) return;
    pollInFlight.current = true;
    try {
      if (view === "main" && !interfaceSent.current) {
        await nativeRequest("interface", { language: i18n.language, theme: appliedTheme() });
        await nativeRequest("restore-session");
        interfaceSent.current = true;
      }
      const reply = await nativeRequest("status");
      if (!mounted.current || !isStatusRecord(reply)) return;
      setStatus(reply);
      if (!sizesSeeded.current || !editPending.current) {
        const width = reply.width;
        const height = reply.height;
        setSizes((current) => ({
          ...current,
          widthText: typeof width === "number" ? String(width) : current.widthText,
          heightText: typeof height === "number" ? String(height) : current.heightText,
        }));
        sizesSeeded.current = true;
      }
      if (view === "main") {
        invoke("sync_overlays").catch((failure) => setError(errorText(failure)));
        const phase = phaseOf(reply);
        if (resultPhases.has(phase) && phase !== previousPhase.current) void openSettings("results");
        previousPhase.current = phase;
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      pollInFlight.current = false;
    }
  }, [view, i18n, setError, setStatus]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!insideShell) return;
    void pollStatus();
    const timer = window.setInterval(() => void pollStatus(), pollInterval);
    return () => window.clearInterval(timer);
  }, [pollStatus]);

  // The native side speaks the interface's language.
  useEffect(() => {
    if (view !== "main" || !insideShell) return;
    nativeRequest("interface", { language, theme: appliedTheme() }).catch((failure) =>
      setError(errorText(failure)),
    );
  }, [view, language, setError]);

  // Theme and language chosen in another window, and the system's appearance.
  useEffect(() => {
    const onStorage = () => {
      const choice = readStored(themeKey) ?? "system";
      setThemeChoice(choice);
      applyTheme(choice, view);
      const chosen = readStored(languageKey);
      if (chosen) switchLanguage(chosen);
    };
    window.addEventListener("storage", onStorage);
    const stopAppearance = onSystemAppearance(() => applyTheme(readStored(themeKey) ?? "system", view));
    return () => {
      window.removeEventListener("storage", onStorage);
      stopAppearance();
    };
  }, [view]);

  // Escape closes the settings, unless a control took it or a list is open.
  useEffect(() => {
    if (view !== "settings") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector('[role="listbox"]')) return;
      event.preventDefault();
      closeSettings().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [view]);

  const panelRefValue = useRef<HTMLElement | null>(null);
  const panelRef = useCallback((element: HTMLElement | null) => {
    panelRefValue.current = element;
    setPanel(element);
  }, []);

  // The shell's events.
  useEffect(() => {
    if (!insideShell) return;
    let active = true;
    const stops: Unlisten[] = [];
    const keep = (pending: Promise<Unlisten>) =>
      pending.then(
        (stop) => {
          if (active) stops.push(stop);
          else stop().catch(() => {});
        },
        () => {},
      );
    keep(
      listen("section", ({ payload }) => {
        if (typeof payload !== "string") return;
        setSection(payload);
        setError("");
        window.requestAnimationFrame(() => panelRefValue.current?.querySelector("button")?.focus());
      }),
    );
    keep(listen("restore-focus", () => focusOwner()?.focus()));
    return () => {
      active = false;
      for (const stop of stops) stop().catch(() => {});
    };
  }, [setError]);

  useEffect(() => {
    rootElement().dataset.section = view === "settings" ? section : "";
  }, [view, section]);

  // The toolbar's size. A window that was never shown lays out its page at
  // 0 × 0 and delivers no size observations, so until the shell has taken a
  // size the panel is also measured on every tick.
  useEffect(() => {
    if (view !== "main" || !insideShell || !panel) return;
    let inFlight = false;
    const report = (fromTick: boolean) => {
      const box = panel.getBoundingClientRect();
      if (fromTick && (inFlight || !(box.width > 0 && box.height > 0))) return;
      inFlight = true;
      invoke("resize_toolbar", { width: Math.ceil(box.width), height: Math.ceil(box.height) })
        .then(() => {
          toolbarSized.current = true;
          const latest = statusRef.current;
          if (isCapturing(latest.phase) && latest.regionUI !== undefined) {
            return invoke("place_recording_toolbar", { region: latest.regionUI });
          }
        })
        .catch(() => {})
        .finally(() => {
          inFlight = false;
        });
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => report(false)) : null;
    observer?.observe(panel);
    let timer = 0;
    const tick = () => {
      if (toolbarSized.current) window.clearInterval(timer);
      else report(true);
    };
    timer = window.setInterval(tick, pollInterval);
    tick();
    return () => {
      observer?.disconnect();
      window.clearInterval(timer);
    };
  }, [view, panel]);

  // The settings content's height, in the two sections sized by it.
  useEffect(() => {
    if (view !== "settings" || !insideShell || !panel) return;
    if (section !== "appearance" && section !== "saveLocation") return;
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      const height = panel.getBoundingClientRect().height;
      invoke("resize_settings_content", { section, height: Math.ceil(height + 16) }).catch(() => {});
    });
    observer.observe(panel);
    return () => observer.disconnect();
  }, [view, section, panel]);

  // Dragging: the main and settings windows move natively; the strips move
  // their native overlay and follow it.
  const overlayDrag = useMemo(
    () =>
      new OverlayDrag(
        (dx, dy) => nativeRequest("move-overlay", { kind: view === "region" ? "region" : "prompter", dx, dy }),
        (failure) => setError(errorText(failure)),
      ),
    [view, setError],
  );

  const dragHandlers = useMemo<PointerHandlers>(() => {
    const movesOverlay = view === "region" || view === "prompter";
    return {
      onPointerDown: (event) => {
        if (!startsDrag(event)) return;
        if (!movesOverlay) {
          invoke("window:start_dragging").catch((failure) => setError(errorText(failure)));
          return;
        }
        if (view === "region" && isSessionActive(statusRef.current.phase)) return;
        try {
          event.currentTarget.setPointerCapture(event.pointerId);
        } catch {
          // the pointer is gone already; the drag still follows its moves
        }
        overlayDrag.press(event.screenX, event.screenY);
      },
      onPointerMove: (event) => {
        if (movesOverlay && overlayDrag.active) overlayDrag.move(event.screenX, event.screenY);
      },
      onPointerUp: () => overlayDrag.release(),
      onPointerCancel: () => overlayDrag.release(),
    };
  }, [view, overlayDrag, setError]);

  const phase = status.phase;
  const page: Page = {
    view,
    insideShell,
    status,
    error,
    setError,
    busy,
    section,
    themeChoice,
    chooseTheme,
    sizes,
    updateSizes,
    sessionActive: isSessionActive(phase),
    capturing: isCapturing(phase),
    viewError: viewErrorText(view, error, status, section),
    runAction,
    panelRef,
    dragHandlers,
  };
  return <PageContext.Provider value={page}>{children}</PageContext.Provider>;
}
