// The tray menu's window as the main page asks for it: where its corner goes and which events
// open it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { trayMenuPosition, trayWindowFeatures } from '../src/components/tray-menu';

test('the window is its content, rounded up, with its lower right corner at the position', () => {
  const size = { width: 176.4, height: 151.2 };
  const cases: [[number, number], number, string][] = [
    [[700, 500], 1, 'popup,width=177,height=152,left=523,top=348'],
    // the host reports device pixels; window.open takes CSS pixels
    [[1400, 1000], 2, 'popup,width=177,height=152,left=523,top=348'],
    // near the screen's top left the window starts at its edge (the shell keeps it on screen)
    [[100, 200], 1, 'popup,width=177,height=152,left=0,top=48'],
    [[700, 500], 0, 'popup,width=177,height=152,left=523,top=348'],
  ];
  for (const [at, scale, features] of cases) {
    assert.equal(trayWindowFeatures(at, size, scale), features, `${at.join(',')} at ${scale}`);
  }
});

test('only [x, y] of numbers opens the menu', () => {
  assert.deepEqual(trayMenuPosition([100, 200]), [100, 200]);
  for (const arg of [null, 5, [], [1], ['1', 2], [1, Number.NaN], { x: 1, y: 2 }]) {
    assert.equal(trayMenuPosition(arg), null, JSON.stringify(arg));
  }
});
