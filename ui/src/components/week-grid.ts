// The scheduler's week grid: the on/off switch, the brush (pause, a pair of session limits, or
// nothing) and 7 days by 24 hours painted with it, by dragging a rectangle with the mouse or
// from the keyboard (arrows move, Shift with an arrow stretches the rectangle, Space or Enter
// paints it, Delete clears it). Each change is announced with a "schedule-change" event whose
// detail is the new week; the grid keeps no store of its own.
//
//   const grid = new WeekGrid();
//   bindWeekGrid(grid, settings); // the week of settings.db, each change stored and sent on

import { html, LitElement, nothing, type PropertyValues, type TemplateResult } from 'lit';
import { rateChoices } from '../actions/choices';
import { loadSchedule, type ScheduleSettings, saveSchedule } from '../stores/settings-channel';
import {
  type Cell,
  cellAt,
  emptySchedule,
  inRectangle,
  kDayNames,
  kDays,
  kHours,
  paint,
  type Slot,
  slotOf,
  type WeekSchedule,
} from '../stores/week-schedule';

type BrushKind = Cell['kind'];

export interface ScheduleChange {
  schedule: WeekSchedule;
}

const kRates = rateChoices('session');
const kPalette = 6; // limit pairs told apart by colour; more share the colours again

export function rateText(rate: number): string {
  return kRates.find((choice) => choice.value === rate)?.text ?? `${rate} B/s`;
}

export function cellText(cell: Cell): string {
  if (cell.kind === 'pause') {
    return 'Pause';
  }
  if (cell.kind === 'limit') {
    return `Download ${rateText(cell.download)}, Upload ${rateText(cell.upload)}`;
  }
  return 'No change';
}

function hourText(hour: number): string {
  return `${String(hour).padStart(2, '0')}:00`;
}

function limitKey(cell: Cell): string {
  return cell.kind === 'limit' ? `${cell.download}/${cell.upload}` : '';
}

export class WeekGrid extends LitElement {
  static override properties = {
    schedule: { attribute: false },
    now: { attribute: false },
    brush: { state: true },
    download: { state: true },
    upload: { state: true },
    focusSlot: { state: true },
    rectangle: { state: true },
  };

  declare schedule: WeekSchedule;
  // the hour in force, outlined; the page's clock unless set
  declare now: Slot | null;
  declare brush: BrushKind;
  declare download: number;
  declare upload: number;
  declare focusSlot: Slot;
  // the rectangle being stretched by the mouse or the keyboard, painted when let go
  declare rectangle: { from: Slot; to: Slot } | null;

  private dragging = false;
  private moveFocus = false;

  constructor() {
    super();
    this.schedule = emptySchedule();
    this.now = null;
    this.brush = 'pause';
    this.download = 1_000_000;
    this.upload = 1_000_000;
    this.focusSlot = { day: 0, hour: 0 };
    this.rectangle = null;
  }

  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.classList.add('week-grid');
  }

  private brushCell(kind: BrushKind = this.brush): Cell {
    if (kind === 'limit') {
      return { kind: 'limit', download: this.download, upload: this.upload };
    }
    return { kind };
  }

  private change(schedule: WeekSchedule): void {
    this.schedule = schedule;
    this.dispatchEvent(
      new CustomEvent<ScheduleChange>('schedule-change', { detail: { schedule }, bubbles: true }),
    );
  }

  // Paints the rectangle (or the focused hour) with the brush, or with nothing.
  paintRectangle(kind: BrushKind = this.brush): void {
    const { from, to } = this.rectangle ?? { from: this.focusSlot, to: this.focusSlot };
    this.rectangle = null;
    this.change(paint(this.schedule, from, to, this.brushCell(kind)));
  }

  setOn(on: boolean): void {
    this.change({ ...this.schedule, on });
  }

  private slotOfElement(target: EventTarget | null): Slot | null {
    const cell = target instanceof Element ? target.closest<HTMLElement>('.week-cell') : null;
    if (cell === null || !this.contains(cell)) {
      return null;
    }
    return { day: Number(cell.dataset['day']), hour: Number(cell.dataset['hour']) };
  }

  private onPointerDown(event: PointerEvent): void {
    const slot = this.slotOfElement(event.target);
    if (slot === null || event.button !== 0) {
      return;
    }
    event.preventDefault();
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.dragging = true;
    this.focusSlot = slot;
    this.moveFocus = true;
    this.rectangle = { from: slot, to: slot };
  }

  private onPointerMove(event: PointerEvent): void {
    if (!this.dragging || this.rectangle === null) {
      return;
    }
    // the pointer is captured: the hour under it is found by its position
    const slot = this.slotOfElement(document.elementFromPoint(event.clientX, event.clientY));
    if (
      slot !== null &&
      (slot.day !== this.rectangle.to.day || slot.hour !== this.rectangle.to.hour)
    ) {
      this.rectangle = { from: this.rectangle.from, to: slot };
    }
  }

  private onPointerUp(): void {
    if (!this.dragging) {
      return;
    }
    this.dragging = false;
    if (this.rectangle !== null) {
      this.focusSlot = this.rectangle.to;
      this.paintRectangle();
    }
  }

  private onKeyDown(event: KeyboardEvent): void {
    const { day, hour } = this.focusSlot;
    const moves: Record<string, Slot> = {
      ArrowLeft: { day, hour: Math.max(0, hour - 1) },
      ArrowRight: { day, hour: Math.min(kHours - 1, hour + 1) },
      ArrowUp: { day: Math.max(0, day - 1), hour },
      ArrowDown: { day: Math.min(kDays - 1, day + 1), hour },
      Home: { day, hour: 0 },
      End: { day, hour: kHours - 1 },
      PageUp: { day: 0, hour },
      PageDown: { day: kDays - 1, hour },
    };
    const to = moves[event.key];
    if (to !== undefined) {
      event.preventDefault();
      if (event.shiftKey) {
        this.rectangle = { from: this.rectangle?.from ?? this.focusSlot, to };
      } else {
        this.rectangle = null;
      }
      this.focusSlot = to;
      this.moveFocus = true;
    } else if (event.key === ' ' || event.key === 'Enter') {
      event.preventDefault();
      this.paintRectangle();
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      this.paintRectangle('none');
    } else if (event.key === 'Escape' && this.rectangle !== null) {
      event.preventDefault();
      event.stopPropagation();
      this.rectangle = null;
    }
  }

  protected override updated(changed: PropertyValues<this>): void {
    if (changed.has('focusSlot') && this.moveFocus) {
      this.moveFocus = false;
      this.querySelector<HTMLElement>('.week-cell[tabindex="0"]')?.focus();
    }
  }

  // Each pair of limits the week uses, in the order first met, with its colour.
  private limitShades(): Map<string, { shade: number; cell: Cell }> {
    const shades = new Map<string, { shade: number; cell: Cell }>();
    for (const cell of this.schedule.cells) {
      const key = limitKey(cell);
      if (key !== '' && !shades.has(key)) {
        shades.set(key, { shade: shades.size % kPalette, cell });
      }
    }
    return shades;
  }

  private renderBar(): TemplateResult {
    const brush = (kind: BrushKind, text: string): TemplateResult => html`
      <label class="week-brush-choice">
        <input
          type="radio"
          name="week-brush"
          value=${kind}
          .checked=${this.brush === kind}
          @change=${() => (this.brush = kind)}
        />
        <span class="week-swatch" data-kind=${kind} data-shade="0"></span>
        ${text}
      </label>
    `;
    const rates = (which: 'download' | 'upload', text: string): TemplateResult => html`
      <label class="week-rate">
        ${text}
        <select
          ?disabled=${this.brush !== 'limit'}
          @change=${(event: Event) => {
            this[which] = Number((event.target as HTMLSelectElement).value);
          }}
        >
          ${kRates.map(
            (choice) =>
              html`<option value=${choice.value} ?selected=${choice.value === this[which]}>
                ${choice.text}
              </option>`,
          )}
        </select>
      </label>
    `;
    return html`
      <div class="week-bar">
        <label class="week-switch">
          <input
            type="checkbox"
            role="switch"
            .checked=${this.schedule.on}
            @change=${(event: Event) => this.setOn((event.target as HTMLInputElement).checked)}
          />
          <span class="week-switch-track" aria-hidden="true"></span>
          <span>Use the scheduler</span>
        </label>
        <div class="week-brush" role="radiogroup" aria-label="Paint the hours with">
          ${brush('pause', 'Pause')} ${brush('limit', 'Limit rates')} ${brush('none', 'No change')}
        </div>
        <div class="week-rates">${rates('download', 'Download')} ${rates('upload', 'Upload')}</div>
        <button
          type="button"
          class="week-clear"
          @click=${() => this.change({ ...emptySchedule(), on: this.schedule.on })}
        >
          Clear Week
        </button>
      </div>
    `;
  }

  private renderCell(
    slot: Slot,
    now: Slot,
    shades: Map<string, { shade: number }>,
  ): TemplateResult {
    const cell = cellAt(this.schedule, slot);
    const focused = slot.day === this.focusSlot.day && slot.hour === this.focusSlot.hour;
    const marked =
      this.rectangle !== null && inRectangle(slot, this.rectangle.from, this.rectangle.to);
    const isNow = slot.day === now.day && slot.hour === now.hour;
    const label = `${kDayNames[slot.day] ?? ''} ${hourText(slot.hour)}, ${cellText(cell)}`;
    return html`<div
      role="gridcell"
      class="week-cell"
      data-day=${slot.day}
      data-hour=${slot.hour}
      data-kind=${cell.kind}
      data-shade=${cell.kind === 'limit' ? (shades.get(limitKey(cell))?.shade ?? 0) : nothing}
      data-now=${isNow ? 'true' : nothing}
      aria-selected=${String(marked)}
      aria-label=${label}
      title=${label}
      tabindex=${focused ? 0 : -1}
    ></div>`;
  }

  protected override render(): TemplateResult {
    const now = this.now ?? slotOf(new Date());
    const shades = this.limitShades();
    const focusCell = cellAt(this.schedule, this.focusSlot);
    const hours = Array.from({ length: kHours }, (_, hour) => hour);
    return html`
      ${this.renderBar()}
      <div
        class="week-table"
        role="grid"
        aria-label="Week schedule"
        aria-rowcount=${kDays + 1}
        aria-colcount=${kHours + 1}
        data-on=${String(this.schedule.on)}
        @pointerdown=${(event: PointerEvent) => this.onPointerDown(event)}
        @pointermove=${(event: PointerEvent) => this.onPointerMove(event)}
        @pointerup=${() => this.onPointerUp()}
        @pointercancel=${() => this.onPointerUp()}
        @keydown=${(event: KeyboardEvent) => this.onKeyDown(event)}
      >
        <div role="row" class="week-row">
          <span role="columnheader" class="week-corner"></span>
          ${hours.map(
            (hour) =>
              html`<span
                role="columnheader"
                class="week-hour"
                aria-label=${hourText(hour)}
                title=${`Paint ${hourText(hour)} on every day`}
                @click=${() => {
                  this.rectangle = { from: { day: 0, hour }, to: { day: kDays - 1, hour } };
                  this.paintRectangle();
                }}
                >${hour}</span
              >`,
          )}
        </div>
        ${kDayNames.map(
          (name, day) => html`
            <div role="row" class="week-row">
              <span
                role="rowheader"
                class="week-day"
                aria-label=${name}
                title=${`Paint every hour of ${name}`}
                @click=${() => {
                  this.rectangle = { from: { day, hour: 0 }, to: { day, hour: kHours - 1 } };
                  this.paintRectangle();
                }}
                >${name.slice(0, 3)}</span
              >
              ${hours.map((hour) => this.renderCell({ day, hour }, now, shades))}
            </div>
          `,
        )}
      </div>
      <div class="week-foot">
        <output class="week-focus" aria-live="polite">
          ${kDayNames[this.focusSlot.day]} ${hourText(this.focusSlot.hour)}: ${cellText(focusCell)}
        </output>
        <ul class="week-legend" aria-label="Legend">
          <li><span class="week-swatch" data-kind="pause"></span>Pause</li>
          ${[...shades.values()].map(
            ({ shade, cell }) =>
              html`<li>
                <span class="week-swatch" data-kind="limit" data-shade=${shade}></span>${cellText(
                  cell,
                )}
              </li>`,
          )}
          <li><span class="week-swatch" data-kind="now"></span>Now</li>
        </ul>
      </div>
    `;
  }
}

customElements.define('velmora-week-grid', WeekGrid);

// Shows the week stored in settings.db and stores each change, which also reaches the main
// window's scheduler at once.
export function bindWeekGrid(grid: WeekGrid, settings: ScheduleSettings): void {
  grid.schedule = loadSchedule(settings);
  grid.addEventListener('schedule-change', () => {
    saveSchedule(settings, grid.schedule).catch((error: unknown) =>
      console.error('velmora: settings.db', error),
    );
  });
}

declare global {
  interface HTMLElementTagNameMap {
    'velmora-week-grid': WeekGrid;
  }
  interface HTMLElementEventMap {
    'schedule-change': CustomEvent<ScheduleChange>;
  }
}
