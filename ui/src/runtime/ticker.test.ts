import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { everyInterval } from "./ticker";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"], now: 1_000_000_050 });
});
afterEach(() => vi.useRealTimers());

test("tickers of one interval started apart tick together, once per interval, until stopped", async () => {
  const seen: [string, number][] = [];
  const stopA = everyInterval(300, () => seen.push(["a", Date.now()]));
  await vi.advanceTimersByTimeAsync(170);
  const stopB = everyInterval(300, () => seen.push(["b", Date.now()]));
  await vi.advanceTimersByTimeAsync(1200);
  const times = (who: string) => seen.filter(([w]) => w === who).map(([, t]) => t);
  // On the clock's multiples of 300, each at least half an interval after its start.
  expect(times("a")).toEqual([1_000_000_200, 1_000_000_500, 1_000_000_800, 1_000_001_100, 1_000_001_400]);
  expect(times("b")).toEqual([1_000_000_500, 1_000_000_800, 1_000_001_100, 1_000_001_400]);

  stopA();
  stopB();
  await vi.advanceTimersByTimeAsync(1200);
  expect(seen).toHaveLength(9);
});

test("after the clock jumps the ticks come back onto its multiples, never closer than half an interval", async () => {
  const seen: { at: number; clock: number }[] = [];
  const stop = everyInterval(300, () => seen.push({ at: performance.now(), clock: Date.now() }));
  await vi.advanceTimersByTimeAsync(600);
  vi.setSystemTime(Date.now() + 86_400_007);
  await vi.advanceTimersByTimeAsync(1500);
  stop();
  const gaps = seen.slice(1).map((t, i) => t.at - seen[i].at);
  expect(gaps.length).toBeGreaterThanOrEqual(6);
  expect(gaps.every((gap) => gap >= 150 && gap <= 450)).toBe(true);
  expect(seen.slice(-3).map((t) => t.clock % 300)).toEqual([0, 0, 0]);
});
