// The engine's own timers reach for its main thread: the full collection's
// timer did so through a null pointer when the engine's main thread was never
// set up. CMake brings that timer forward for this file with JSC_* variables
// (a full collection right after allocation instead of about 28 s later) and
// holds the young-generation timer back, so that the collection that frees
// the strings is the timer's full one.

test('the full collection timer frees garbage and the host lives on', async () => {
  for (let round = 0; round < 3; round++) {
    let garbage = { text: 'y'.repeat(1 << 20) + round };
    const ref = new WeakRef(garbage);
    garbage = null;
    await waitFor(() => ref.deref() === undefined, 8000, 'the full collection did not run');
  }
});
