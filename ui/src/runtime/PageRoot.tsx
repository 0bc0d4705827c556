// The root of every page: the page's state (status, error, busy, section,
// size inputs) and its actions, handed to the view through usePage. The
// poll, listeners, sizing and dragging are hooks of their own.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";

import { errorText, insideShell, nativeRequest } from "./bridge";
import { isCapturing, isSessionActive, sameJson } from "./helpers";
import { defaultStatus, isStatusRecord, statusText, type StatusSnapshot } from "./status";
import type { ThemeChoice } from "./theme";
import { useDrag, type PointerHandlers } from "./useDrag";
import { useEscapeCloses } from "./useEscapeCloses";
import { useLook } from "./useLook";
import { useSettingsHeight } from "./useSettingsHeight";
import { useShellEvents } from "./useShellEvents";
import { useStatusPoll } from "./useStatusPoll";
import { useToolbarSize } from "./useToolbarSize";

export type View = "main" | "region" | "prompter" | "settings" | (string & {});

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

function initialSection(): string {
  return new URLSearchParams(window.location.search).get("section") ?? "appearance";
}

export function PageRoot({ view, children }: { view: View; children?: ReactNode }) {
  const [status, setStatusState] = useState<StatusSnapshot>(defaultStatus);
  const [error, setErrorState] = useState("");
  const [busy, setBusy] = useState(false);
  const [section, setSection] = useState(initialSection);
  const [sizes, setSizes] = useState<SizeEdit>(initialSizes);
  const [panel, setPanel] = useState<HTMLElement | null>(null);

  const mounted = useRef(false);
  const latest = useRef<StatusSnapshot>(defaultStatus);
  const panelElement = useRef<HTMLElement | null>(null);
  const editPending = useRef(false);
  const sizesSeeded = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setError = useCallback((text: string) => {
    if (mounted.current) setErrorState(text);
  }, []);

  const setStatus = useCallback((next: StatusSnapshot) => {
    if (sameJson(latest.current, next)) return;
    latest.current = next;
    setStatusState(next);
  }, []);

  const updateSizes = useCallback((change: Partial<SizeEdit>) => {
    // Held at once: a poll reply may arrive before the next render.
    if (change.editPending !== undefined) editPending.current = change.editPending;
    setSizes((current) => ({ ...current, ...change }));
  }, []);

  const seedSizes = useCallback((reply: StatusSnapshot) => {
    if (sizesSeeded.current && editPending.current) return;
    const { width, height } = reply;
    setSizes((current) => {
      const widthText = typeof width === "number" ? String(width) : current.widthText;
      const heightText = typeof height === "number" ? String(height) : current.heightText;
      // The same texts keep the same state: nothing renders again.
      if (widthText === current.widthText && heightText === current.heightText) return current;
      return { ...current, widthText, heightText };
    });
    sizesSeeded.current = true;
  }, []);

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

  const panelRef = useCallback((element: HTMLElement | null) => {
    panelElement.current = element;
    setPanel(element);
  }, []);

  useStatusPoll(view, { mounted, setStatus, setError, seedSizes });
  const { themeChoice, chooseTheme } = useLook(view, setError);
  useEscapeCloses(view);
  useShellEvents(panelElement, setSection, setError);
  useToolbarSize(view, panel, latest);
  useSettingsHeight(view, section, panel);
  const dragHandlers = useDrag(view, latest, setError);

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
