// The region strip's size inputs and ratio select: a typed size is applied
// 400 ms after the last change, and only a reply to the latest edit ends it.
import { useEffect, useRef } from "react";

import { isValidOutputSize } from "../../runtime/helpers";
import { usePage } from "../../runtime/PageRoot";
import { statusNumber } from "../../runtime/status";
import { customRatio, ratioPresets } from "./outputSize";

const applyDelay = 400;

export type SizeEditing = {
  type: (side: "width" | "height", text: string) => void;
  chooseRatio: (value: string) => void;
};

export function useSizeEdit(): SizeEditing {
  const { view, insideShell, status, sizes, updateSizes, sessionActive, runAction } = usePage();
  // Held here as well as in the page state: a reply compares with the
  // latest edit, not with the one of its render.
  const generation = useRef(sizes.editGeneration);
  const nextGeneration = () => ++generation.current;

  const { widthText, heightText, editPending } = sizes;
  useEffect(() => {
    if (view !== "region" || !insideShell || !editPending || sessionActive) return;
    const noted = generation.current;
    const timer = window.setTimeout(async () => {
      const width = Number(widthText);
      const height = Number(heightText);
      const valid = isValidOutputSize(width, height);
      updateSizes({ invalidSize: !valid });
      if (!valid) return;
      const applied = await runAction("configure", { width, height });
      if (applied && generation.current === noted) updateSizes({ editPending: false });
    }, applyDelay);
    return () => window.clearTimeout(timer);
  }, [view, insideShell, widthText, heightText, editPending, sessionActive, updateSizes, runAction]);

  return {
    type: (side, text) =>
      updateSizes({
        editGeneration: nextGeneration(),
        editPending: true,
        customMode: true,
        invalidSize: false,
        ...(side === "width" ? { widthText: text } : { heightText: text }),
      }),
    chooseRatio: (value) => {
      const editGeneration = nextGeneration();
      if (value === customRatio) {
        // The inputs then hold the applied size, which is valid.
        updateSizes({
          editGeneration,
          editPending: false,
          customMode: true,
          invalidSize: false,
          widthText: String(statusNumber(status, "width", 1080)),
          heightText: String(statusNumber(status, "height", 1920)),
        });
        return;
      }
      const preset = ratioPresets.find((p) => p.label === value);
      if (!preset) return;
      updateSizes({
        editGeneration,
        editPending: false,
        customMode: false,
        invalidSize: false,
        widthText: String(preset.width),
        heightText: String(preset.height),
      });
      void runAction("configure", { width: preset.width, height: preset.height });
    },
  };
}
