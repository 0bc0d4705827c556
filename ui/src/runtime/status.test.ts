import { expect, test } from "vitest";

import { defaultStatus, statusKinds, type StatusKey, type StatusKind } from "./status";

const isKind: Record<StatusKind, (v: unknown) => boolean> = {
  object: (v) => typeof v === "object" && v !== null && !Array.isArray(v),
  flag: (v) => typeof v === "boolean",
  text: (v) => typeof v === "string",
  integer: (v) => Number.isInteger(v),
  number: (v) => typeof v === "number" && Number.isFinite(v),
  rect: (v) => Array.isArray(v) && v.length === 4 && v.every((n) => typeof n === "number"),
};

// The key list is shared with the native side's test; the page's own record
// before the first poll has exactly those keys, each of its listed kind.
test("the default status has every listed key, of its kind, and no other", () => {
  expect(Object.keys(defaultStatus).sort()).toEqual(Object.keys(statusKinds).sort());
  const wrong = (Object.keys(statusKinds) as StatusKey[]).filter((key) => !isKind[statusKinds[key]](defaultStatus[key]));
  expect(wrong).toEqual([]);
});
