// A repeating tick on the wall clock's multiples of its interval: every page
// of the application that ticks at the same interval ticks at the same
// instants, so their shared web process wakes once for all of them.
export function everyInterval(interval: number, tick: () => void): () => void {
  let timer = 0;
  const schedule = () => {
    const now = Date.now();
    // The first multiple at least half an interval away: a timer that fires
    // a little early or late, or a clock that jumps, keeps the rhythm.
    const next = Math.ceil((now + interval / 2) / interval) * interval;
    timer = window.setTimeout(() => {
      schedule();
      tick();
    }, next - now);
  };
  schedule();
  return () => window.clearTimeout(timer);
}
