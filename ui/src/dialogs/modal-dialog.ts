// An in-page modal dialog: the rest of the page is inert while it is open, Tab stays inside
// it, Escape closes it with its cancel value, and the focus goes back where it was. Light DOM,
// so the page's styles reach it.

import { valueForKey } from './dialog-values';

export interface DialogButton {
  text: string;
  value: number;
}

export interface ModalOptions {
  caption: string;
  // what Escape and the close box close it with
  cancelValue: number;
  buttons: DialogButton[];
  // Builds the body; a button's click may be held back (return false) by `accept`, which
  // may also close the dialog itself later with `close`.
  body?: (parent: HTMLElement) => void;
  accept?: (value: number, close: (value: number) => void) => boolean | Promise<boolean>;
  // the button focused first; the body's first field when undefined
  focusButton?: number;
}

let nextId = 1;

const kFocusable =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function showModal(options: ModalOptions): Promise<number> {
  return new Promise((resolve) => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const madeInert = Array.from(document.body.children).filter(
      (element): element is HTMLElement => element instanceof HTMLElement && !element.inert,
    );
    for (const element of madeInert) {
      element.inert = true;
    }

    const backdrop = document.createElement('div');
    backdrop.className = 'modal-backdrop';
    const dialog = document.createElement('div');
    dialog.className = 'modal-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    const id = `modal-caption-${nextId++}`;
    dialog.setAttribute('aria-labelledby', id);
    const heading = document.createElement('h2');
    heading.id = id;
    heading.textContent = options.caption;
    const body = document.createElement('div');
    body.className = 'modal-body';
    options.body?.(body);
    const row = document.createElement('div');
    row.className = 'modal-buttons';

    let closed = false;
    const close = (value: number): void => {
      if (closed) {
        return;
      }
      closed = true;
      backdrop.remove();
      for (const element of madeInert) {
        element.inert = false;
      }
      if (opener?.isConnected) {
        opener.focus();
      }
      resolve(value);
    };

    const buttons = options.buttons.map(({ text, value }) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.addEventListener('click', () => {
        if (options.accept === undefined) {
          close(value);
          return;
        }
        void Promise.resolve(options.accept(value, close)).then((ok) => {
          if (ok) {
            close(value);
          }
        });
      });
      return button;
    });
    row.append(...buttons);
    dialog.append(heading, body, row);
    backdrop.append(dialog);

    dialog.addEventListener('keydown', (event) => {
      // the window's own keys (Delete, the function keys) do not act behind the dialog
      event.stopPropagation();
      const value = valueForKey(event.key, options.cancelValue);
      if (value !== undefined) {
        event.preventDefault();
        close(value);
        return;
      }
      if (event.key === 'Tab') {
        const focusable = Array.from(dialog.querySelectorAll<HTMLElement>(kFocusable)).filter(
          (element) => !element.hidden && element.offsetParent !== null,
        );
        const first = focusable[0];
        const last = focusable[focusable.length - 1];
        if (first === undefined || last === undefined) {
          event.preventDefault();
        } else if (event.shiftKey && document.activeElement === first) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
          event.preventDefault();
          first.focus();
        }
      }
    });

    document.body.append(backdrop);
    const first =
      options.focusButton === undefined
        ? (body.querySelector<HTMLElement>(kFocusable) ?? buttons[0])
        : buttons[options.focusButton];
    first?.focus();
  });
}
