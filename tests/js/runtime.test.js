// The engine basics every script relies on: timers, microtasks, values.

test('timers fire in order of their due time and pass extra arguments', async () => {
  const order = [];
  await new Promise((resolve) => {
    setTimeout(() => order.push('b'), 20);
    setTimeout((x, y) => order.push(`a${x}${y}`), 5, 1, 2);
    setTimeout(() => { order.push('c'); resolve(); }, 40);
  });
  assertDeepEqual(order, ['a12', 'b', 'c']);
});

test('timers that fall due together fire by due time, then in the order they were set', async () => {
  const order = [];
  await new Promise((resolve) => {
    setTimeout(() => { order.push('late'); resolve(); }, 30);
    setTimeout(() => order.push('first'), 5);
    setTimeout(() => order.push('middle 1'), 10);
    setTimeout(() => order.push('middle 2'), 10);
    // A busy thread: every timer is due by the time it is free again.
    const until = Date.now() + 80;
    while (Date.now() < until) {}
  });
  assertDeepEqual(order, ['first', 'middle 1', 'middle 2', 'late']);
});

test('a cleared timeout never fires; an interval repeats until cleared', async () => {
  let fired = false;
  const id = setTimeout(() => { fired = true; }, 5);
  clearTimeout(id);
  let ticks = 0;
  await new Promise((resolve) => {
    const interval = setInterval(() => {
      ticks++;
      if (ticks === 3) {
        clearInterval(interval);
        setTimeout(resolve, 30);
      }
    }, 2);
  });
  assertEqual(ticks, 3);
  assertEqual(fired, false);
});

test('microtasks run before the next timer', async () => {
  const order = [];
  await new Promise((resolve) => {
    setTimeout(() => { order.push('timer'); resolve(); }, 0);
    queueMicrotask(() => order.push('micro'));
    Promise.resolve().then(() => order.push('then'));
  });
  assertDeepEqual(order, ['micro', 'then', 'timer']);
});

test('timer arguments of the wrong kind are refused clearly', () => {
  assertThrows(() => setTimeout('code string', 1), { name: 'TypeError' });
  assertThrows(() => queueMicrotask(42), { name: 'TypeError' });
  clearTimeout(undefined);
  clearTimeout(-1);
  clearTimeout('x');
});
