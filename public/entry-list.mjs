// The entry fields of the shown policy. The entries live here as plain data; the page holds
// fields only for the entries in and near the window, and reuses them as the window moves, so
// that a policy of thousands of entries costs no more to show, edit or scroll than one of a
// few dozen. Every field has the same size, so the rows out of view are stood in for by one
// spacer above and one below the fields shown.

// Rows shown beyond the window's edges, so that a quick scroll does not uncover blanks first.
const OVERSCAN_ROWS = 3;
// Fields shown while the list cannot be measured (its section hidden).
const UNMEASURED_FIELDS = 24;

function element(tag, className, attributes = {}) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// One entry field with references to its controls; `entry` is the model entry it shows.
class FieldView {
  constructor(list) {
    this.entry = null;
    this.checkbox = element('input', '', { type: 'checkbox' });
    this.description = element('input', 'description', { type: 'text', placeholder: 'Описание' });
    this.textarea = element('textarea', '', { spellcheck: 'false', autocomplete: 'off' });
    const tick = element('img', '', { src: '/assets/sprite/check-mark-small.svg', alt: '✓' });
    const box = element('span', 'domain-checkbox');
    box.append(tick);
    const label = element('label', 'domain-entry');
    label.append(this.checkbox, box);
    const controls = element('div', 'domain-controls');
    controls.append(this.description);
    const remove = element('button', 'remove', { type: 'button' });
    remove.append(element('img', 'delete-icon', { src: '/assets/sprite/delete.svg', alt: 'Удалить' }), 'удалить');
    const removeRow = element('div', 'remove-container');
    removeRow.append(remove);
    const content = element('div', 'domain-content');
    content.append(controls, this.textarea, removeRow);
    const wrapper = element('div', 'domain-entry-wrapper');
    wrapper.append(label, content);
    this.root = element('div', 'domain-entry');
    this.root.append(wrapper);

    // Edits go straight into the model entry: nothing is read back from the page later.
    this.textarea.addEventListener('input', () => { this.entry.text = this.textarea.value; });
    this.description.addEventListener('input', () => { this.entry.description = this.description.value; });
    this.checkbox.addEventListener('change', () => { this.entry.active = this.checkbox.checked; });
    remove.addEventListener('click', () => list.remove(this.entry));
  }

  bind(entry) {
    this.entry = entry;
    this.checkbox.checked = entry.active;
    this.description.value = entry.description;
    this.textarea.value = entry.text;
    this.textarea.scrollTop = 0;
  }
}

export class EntryList {
  constructor(container) {
    this.container = container;
    this.entries = [];
    this.bound = new Map(); // model entry -> its FieldView
    this.free = [];
    this.topSpacer = element('div', 'entry-spacer', { 'aria-hidden': 'true' });
    this.bottomSpacer = element('div', 'entry-spacer', { 'aria-hidden': 'true' });
    this.container.replaceChildren(this.topSpacer, this.bottomSpacer);
    this.frameRequested = false;
    this.width = -1;

    const later = () => this.scheduleUpdate();
    window.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
    // A new width (a window resized, the section shown after being hidden) changes the rows.
    new ResizeObserver(() => {
      if (this.container.clientWidth !== this.width) this.scheduleUpdate();
    }).observe(this.container);
  }

  // Shows ENTRIES ({text, active, description}, edited in place) instead of the current ones.
  setEntries(entries) {
    this.entries = entries;
    for (const view of this.bound.values()) this.release(view);
    this.bound.clear();
    this.update();
  }

  append(entry) {
    this.entries.push(entry);
    this.update();
    this.reveal(entry);
  }

  remove(entry) {
    const index = this.entries.indexOf(entry);
    if (index < 0) return;
    this.entries.splice(index, 1);
    this.update();
  }

  scheduleUpdate() {
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame(() => {
      this.frameRequested = false;
      this.update();
    });
  }

  // Scrolls the window so that ENTRY's field shows, when it does not.
  reveal(entry) {
    const metrics = this.measure();
    if (metrics === null) return;
    const index = this.entries.indexOf(entry);
    const row = Math.floor(index / metrics.columns);
    const top = metrics.contentTop + row * metrics.rowHeight;
    const bottom = top + metrics.rowHeight - metrics.gap;
    if (top < 0) window.scrollBy(0, top);
    else if (bottom > window.innerHeight) window.scrollBy(0, bottom - window.innerHeight);
    else return;
    this.update();
  }

  // The list's geometry in the window, or null while it is not laid out (section hidden).
  measure() {
    const container = this.container;
    this.width = container.clientWidth;
    if (this.width === 0) return null;
    const view = this.bound.values().next().value;
    if (view === undefined) return null;
    const style = getComputedStyle(container);
    const gap = parseFloat(style.rowGap) || 0;
    const columnGap = parseFloat(style.columnGap) || 0;
    const inner = this.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const field = view.root.getBoundingClientRect();
    if (field.height === 0) return null;
    const columns = Math.max(1, Math.floor((inner + columnGap + 0.5) / (field.width + columnGap)));
    const box = container.getBoundingClientRect();
    return {
      columns,
      gap,
      rowHeight: field.height + gap,
      contentTop: box.top + container.clientTop + parseFloat(style.paddingTop)
    };
  }

  // Shows the fields of the entries in and near the window.
  update() {
    const count = this.entries.length;
    if (count > 0 && this.bound.size === 0) this.show(0, Math.min(count, 1), null);
    const metrics = count > 0 ? this.measure() : null;
    if (metrics === null) {
      this.show(0, Math.min(count, UNMEASURED_FIELDS), null);
      return;
    }
    const rows = Math.ceil(count / metrics.columns);
    const first = Math.floor(-metrics.contentTop / metrics.rowHeight) - OVERSCAN_ROWS;
    const last = Math.floor((window.innerHeight - metrics.contentTop) / metrics.rowHeight) + OVERSCAN_ROWS;
    const firstRow = Math.min(Math.max(first, 0), rows - 1);
    const lastRow = Math.min(Math.max(last, firstRow), rows - 1);
    this.show(firstRow * metrics.columns, Math.min(count, (lastRow + 1) * metrics.columns),
      { firstRow, rowsAfter: rows - 1 - lastRow, rowHeight: metrics.rowHeight, gap: metrics.gap });
  }

  // Puts the fields of entries [start, end) between the spacers, reusing the fields already
  // showing them and taking the others from those no longer needed.
  show(start, end, spacing) {
    const wanted = this.entries.slice(start, end);
    const keep = new Set(wanted);
    for (const [entry, view] of this.bound) {
      if (keep.has(entry)) continue;
      this.bound.delete(entry);
      this.release(view);
    }
    let cursor = this.topSpacer.nextSibling;
    for (const entry of wanted) {
      let view = this.bound.get(entry);
      if (view === undefined) {
        view = this.free.pop() ?? new FieldView(this);
        view.bind(entry);
        this.bound.set(entry, view);
      }
      if (view.root === cursor) cursor = cursor.nextSibling;
      else this.container.insertBefore(view.root, cursor);
    }
    EntryList.setSpacer(this.topSpacer, spacing?.firstRow ?? 0, spacing);
    EntryList.setSpacer(this.bottomSpacer, spacing?.rowsAfter ?? 0, spacing);
  }

  release(view) {
    if (view.root.contains(document.activeElement)) document.activeElement.blur();
    view.root.remove();
    view.entry = null;
    this.free.push(view);
  }

  // A spacer stands in for ROWS rows; the container's gap after it makes up the last one's.
  static setSpacer(spacer, rows, spacing) {
    if (rows === 0) {
      spacer.style.display = 'none';
      return;
    }
    spacer.style.display = '';
    spacer.style.height = rows * spacing.rowHeight - spacing.gap + 'px';
  }
}
