// Promise round trip: a JavaScript call of a promise-returning framework
// function, its run on the shared queue, the resolve, and the await going on.
// Run: build/bin/tessivane-host-test bench/host/host_promise_roundtrip.js
const probe = requireNativeModule('FrameworkProbe');

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

(async () => {
  const warmup = 2000;
  const rounds = 20000;
  for (let i = 0; i < warmup; i++) await probe.asyncEcho(i);
  const times = new Float64Array(rounds);
  for (let i = 0; i < rounds; i++) {
    const start = probe.now();
    await probe.asyncEcho(i);
    times[i] = probe.now() - start;
  }
  const sorted = Array.from(times).sort((a, b) => a - b);
  console.log(`promise round trip over ${rounds} calls: median ${percentile(sorted, 0.5).toFixed(1)} us, ` +
    `p90 ${percentile(sorted, 0.9).toFixed(1)} us, p99 ${percentile(sorted, 0.99).toFixed(1)} us`);
  __exit(0);
})();
