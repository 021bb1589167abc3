// "A new version is available": the new version as heading, its changes one a line, and
// "Download", which closes the dialog with 1. The automatic check's dialog also has the box
// "Always check for updates"; the one "Check Now" opens has none.

import { showModal } from './modal-dialog';

export const kDownload = 1;
export const kLater = 0;

export interface UpdateDialogParameters {
  // the heading text
  version: string;
  // the changes, one a line (split at line feeds)
  meta: string;
  // present on the automatic check's dialog: the box's state and what a change of it does
  alwaysCheck?: { checked: boolean; changed: (checked: boolean) => void } | undefined;
}

// 1 when "Download" was pressed, else 0.
export function showUpdateAvailableDialog(parameters: UpdateDialogParameters): Promise<number> {
  return showModal({
    caption: 'Update Available',
    cancelValue: kLater,
    buttons: [
      { text: 'Download', value: kDownload },
      { text: 'Later', value: kLater },
    ],
    focusButton: 0,
    body: (parent) => {
      parent.classList.add('update-available');
      const heading = document.createElement('h3');
      heading.className = 'update-version';
      heading.textContent = parameters.version;
      const changes = document.createElement('ul');
      changes.className = 'update-changes';
      for (const line of parameters.meta.split('\n')) {
        if (line.trim() !== '') {
          const item = document.createElement('li');
          item.textContent = line;
          changes.append(item);
        }
      }
      parent.append(heading, changes);
      const always = parameters.alwaysCheck;
      if (always !== undefined) {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.name = 'always-check-updates';
        box.checked = always.checked;
        box.addEventListener('change', () => always.changed(box.checked));
        label.append(box, ' Always check for updates');
        parent.append(label);
      }
    },
  });
}
