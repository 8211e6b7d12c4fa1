// The engine's own timers reach for its main thread: the full collection's
// timer did so through a null pointer when the engine's main thread was never
// set up. CMake brings that timer forward for this file with JSC_* variables
// (a full collection right after allocation instead of about 28 s later) and
// holds the young-generation timer back.

// Garbage that keeps the collector busy.
function churn() {
  const junk = [];
  for (let i = 0; i < 512; i++) junk.push({ i, text: 'z'.repeat(1024) + i });
  return junk.length;
}

// Churns until the object behind `ref` is gone. The pauses leave the thread
// idle, as the engine's timers run only when nothing more urgent waits.
async function collected(ref, message) {
  const start = Date.now();
  while (!(churn() && ref.deref() === undefined)) {
    if (Date.now() - start > 8000) throw new AssertionError(`${message} within 8000 ms`);
    await sleep(20);
  }
}

test('full collections free old garbage and the host lives on', async () => {
  for (let round = 0; round < 3; round++) {
    globalThis.kept = { text: 'y'.repeat(1 << 20) + round };
    const ref = new WeakRef(globalThis.kept);
    // Once a collection has passed, the object is old: only a full collection frees it.
    await collected(new WeakRef({ young: round }), 'no collection ran');
    globalThis.kept = null;
    await collected(ref, 'no full collection ran');
  }
});
