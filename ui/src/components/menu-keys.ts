// The keys of a flat menu: arrows, Home and End move the focus round its items, Enter and
// Space choose, Escape and Tab close it (giving the focus back).

export function handleMenuKeys(
  root: HTMLElement,
  items: readonly HTMLElement[],
  close: (refocus: boolean) => void,
): void {
  root.addEventListener('keydown', (event) => {
    const at = items.indexOf(event.target as HTMLElement);
    const move = (to: number): void => items[(to + items.length) % items.length]?.focus();
    switch (event.key) {
      case 'ArrowDown':
        move(at + 1);
        break;
      case 'ArrowUp':
        move(at - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(items.length - 1);
        break;
      case 'Enter':
      case ' ':
        items[at]?.click();
        break;
      case 'Escape':
      case 'Tab':
        close(true);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  });
}
