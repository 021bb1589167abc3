// The threat report of one file (info.htm): its state, its rating and the "Detections", each
// engine that flagged it with its verdict.

import type { ThreatResult } from '../services/threat-queue';
import { showModal } from './modal-dialog';

const kClose = 0;

const kStateText: Record<ThreatResult['state'], string> = {
  clean: 'No detections',
  suspicious: 'Suspicious',
  unknown: 'Unknown: the report service has no report for this file',
  error: 'The report could not be fetched',
};

function line(parent: HTMLElement, label: string, value: string): void {
  const row = document.createElement('div');
  row.className = 'threat-report-line';
  const name = document.createElement('span');
  name.className = 'threat-report-label';
  name.textContent = label;
  const text = document.createElement('span');
  text.textContent = value;
  row.append(name, text);
  parent.append(row);
}

export async function showThreatReport(
  file: string,
  report: (ThreatResult & { sha1: string }) | undefined,
): Promise<void> {
  await showModal({
    caption: 'Threat Report',
    cancelValue: kClose,
    buttons: [{ text: 'Close', value: kClose }],
    focusButton: kClose,
    body: (parent) => {
      parent.classList.add('threat-report');
      line(parent, 'File', file);
      if (report === undefined) {
        line(parent, 'Threat State', 'Not checked yet');
        return;
      }
      parent.dataset['state'] = report.state;
      line(parent, 'SHA1', report.sha1);
      line(parent, 'Threat State', kStateText[report.state]);
      if (report.state === 'clean' || report.state === 'suspicious') {
        line(parent, 'Threat Rating', `${report.positives} / ${report.total}`);
      }
      if (report.scanDate !== '') {
        line(parent, 'Scanned On', report.scanDate);
      }
      const heading = document.createElement('h3');
      heading.textContent = 'Detections';
      const table = document.createElement('table');
      table.className = 'threat-detections';
      table.setAttribute('aria-label', 'Detections');
      const head = table.createTHead().insertRow();
      for (const caption of ['Engine', 'Result']) {
        const cell = document.createElement('th');
        cell.textContent = caption;
        head.append(cell);
      }
      const body = table.createTBody();
      for (const [engine, result] of report.detections) {
        const row = body.insertRow();
        row.insertCell().textContent = engine;
        row.insertCell().textContent = result;
      }
      if (report.detections.length === 0) {
        const row = body.insertRow();
        const cell = row.insertCell();
        cell.colSpan = 2;
        cell.textContent = 'None';
      }
      parent.append(heading, table);
    },
  });
}
