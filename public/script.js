'use strict';

// Panel script: policy lists, imports and controls. Plain JavaScript, served as written.
//
// Every text that comes from the service or from outside the page (policy names, interface
// descriptions, entry descriptions, catalogue names and addresses, answers) goes into the page
// as text or as an attribute value. The dialog bodies that the script composes are built as
// DOM nodes, never from markup strings.

const DOM = {
  init() {
    this.modal = document.getElementById('modal');
    this.modalTitle = document.getElementById('modal-title');
    this.modalMessage = document.getElementById('modal-message');
    this.modalButton = this.modal.querySelector('.modal-content button');
    this.sidebar = document.querySelector('.sidebar');
    this.sidebarIcons = Array.from(this.sidebar.querySelectorAll('.icon'));
    this.policies = document.querySelector('.dashboard-policies');
    this.domainsContainer = document.getElementById('dashboard-domains-container');
    this.addField = document.getElementById('dashboard-add-field');
    this.save = document.getElementById('dashboard-save');
    this.reset = document.getElementById('dashboard-reset');
    this.loadFromGithub = document.getElementById('load-from-github');
    this.loadFromUrl = document.getElementById('load-from-url');
    this.adguardStatus = document.getElementById('adguard-status');
    this.adguardRestart = document.getElementById('adguard-restart-button');
    this.adguardLink = document.getElementById('adguard-link');
    this.passwordForm = document.getElementById('change-password-form');
    this.currentPassword = document.getElementById('current-password');
    this.newPassword = document.getElementById('new-password');
    this.confirmPassword = document.getElementById('confirm-password');
    this.passwordMessage = document.getElementById('password-change-message');
    this.versionButton = document.querySelector('.footer .version-button');
    this.logoutButton = this.sidebar.querySelector('.logout-button');
    this.footerLinks = Array.from(document.querySelectorAll('.footer button[data-opens]'));
  },

  // Builds an element. Strings among the children become text nodes, never markup.
  create(tag, props = {}, children = []) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'className') element.className = value;
      else if (key === 'text') element.textContent = value;
      else element.setAttribute(key, value);
    }
    element.append(...children);
    return element;
  }
};

const CONSTANTS = {
  CONTENT_IDS: ['dashboard-content', 'adguard-content', 'info-content', 'settings-content'],
  STATIC_POLICIES: ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'],
  ALLOWED_TLDS: new Set([
    'com', 'org', 'net', 'info', 'biz', 'pro', 'edu', 'gov', 'mil', 'int', 'de', 'uk', 'cn', 'br',
    'fr', 'it', 'es', 'ca', 'jp', 'in', 'pl', 'ch', 'se', 'no', 'dk', 'be', 'us', 'au', 'lu', 'to',
    'pm', 'gd', 'ac', 'is', 'fi', 'su', 'io', 'ai', 'co', 'me', 'tv', 'gg', 'fm', 'xyz', 'online',
    'site', 'top', 'club', 'shop', 'app', 'store', 'blog', 'tech', 'aero', 'wtf', 'sky', 'uno',
    'media', 'vip', 'day', 'live', 'design', 'dev', 'gift', 'gifts', 'new', 'tools', 'team',
    'guru', 'ru', 'ua', 'by', 'md', 'am', 'az', 'ge', 'kz', 'nl', 'cz', 'mx', 'ar', 'kr', 'tw',
    'tr', 'za', 'sg', 'hk', 'my', 'th', 'id', 'ph', 'vn', 'nz', 'ie', 'at', 'pt', 'gr', 'ro', 'hu',
    'sk', 'bg', 'hr', 'si', 'lt', 'lv', 'ee', 'cy', 'mt', 'rs', 'ba', 'mk', 'al', 'kg', 'tj', 'tm',
    'uz', 'mn', 'af', 'pk', 'bd', 'lk', 'np', 'bt', 'mm', 'kh', 'la', 'bn', 'mv', 'fo', 'gl', 'ax',
    'aw', 'an', 'cw', 'sx', 'bq', 'tc', 'vg', 'ky', 'bm', 'ag', 'bb', 'bs', 'dm', 'jm', 'kn', 'lc',
    'vc', 'tt', 'ht', 'cu', 'do', 'pr', 'vi', 'as', 'gu', 'mp', 'pw', 'mh', 'ki', 'nr', 'ws', 'tk',
    'nu', 'pn', 'ck', 'fj', 'sb', 'vu', 'nc', 'pf', 'wf', 'tf', 'yt', 're', 'mu', 'sc', 'km', 'mg',
    'mw', 'zm', 'zw', 'bw', 'na', 'sz', 'ls', 'ao', 'mz', 'tz', 'ke', 'ug', 'rw', 'bi', 'dj', 'so',
    'et', 'er', 'sd', 'ss', 'gw', 'gm', 'sn', 'mr', 'ml', 'ne', 'td', 'cf', 'cg', 'cd', 'ga', 'gq',
    'cm', 'st', 'cv', 'bf', 'ci', 'gh', 'tg', 'bj', 'ng', 'sl', 'lr', 'bz', 'gt', 'sv', 'hn', 'ni',
    'cr', 'pa', 've', 'gy', 'sr', 'gf', 'ec', 'pe', 'bo', 'py', 'cl', 'uy', 'fk', 'eg', 'ly', 'tn',
    'dz', 'ma', 'eh', 'sy', 'lb', 'jo', 'ps', 'il', 'iq', 'sa', 'ye', 'om', 'ae', 'qa', 'bh', 'kw',
    'ir', 'website', 'space', 'link', 'news', 'email', 'wiki', 'cloud', 'host', 'world', 'name',
    'mobi', 'tel', 'asia', 'xxx', 'jobs', 'travel', 'museum', 'coop', 'post', 'directory',
    'academy', 'agency', 'center', 'city', 'company', 'computer', 'digital', 'domains', 'download',
    'energy', 'events', 'expert', 'finance', 'fitness', 'gallery', 'global', 'graphics', 'house',
    'land', 'legal', 'limited', 'lol', 'market', 'money', 'network', 'partners', 'photography',
    'photos', 'plus', 'press', 'solutions', 'support', 'systems', 'today', 'university', 'video',
    'zone', 'eus', 'cat', 'gal', 'scot', 'cymru', 'wales', 'bzh', 'alsace', 'corsica', 'paris',
    'tokyo', 'nagoya', 'yokohama', 'london', 'berlin', 'hamburg', 'bayern',
    'рф', 'укр', 'бел', 'հայ', 'გე', 'қаз', 'рус', 'срб', 'мкд', 'москва', '香港', '台湾', '台灣', '中国',
    '中國', '新加坡', '한국', 'ไทย', 'ລາວ', 'ភ្នំពេញ', 'ভারত', 'बھारत', 'السعودية', 'مصر', 'امارات',
    'الاردن', 'فلسطين', 'قطر', 'اليمن', 'عمان', 'سورية', 'المغرب', 'ایران', 'پاکستان'
  ])
};

const AppState = {
  // Working copy of the policy configuration document. A prototype-less object, so that any
  // policy name (even "__proto__") is an ordinary key.
  allData: Object.create(null),
  activePolicy: null,
  interfaces: {},
  policyNames: []
};

const Utils = {
  // Separators that a text area may use besides the comma.
  SEPARATOR_RUNS: /[\r\n:; ]+/g,
  COMMA_RUNS: /,{2,}/g,
  // Removes ASCII characters other than letters, digits, "_", "#", ".", "," and "-". Outside
  // ASCII it keeps letters, combining marks and decimal digits of every script, so that names
  // in other scripts (and the zones of other scripts in ALLOWED_TLDS) can pass; it removes the
  // rest: non-ASCII spaces, punctuation, symbols and invisible format characters.
  UNWANTED: /[^\p{L}\p{M}\p{Nd}_#.,-]/gu,
  // A dotted name ends in a label, a dot and a label of two or more characters. Letters, marks
  // and digits of other scripts count as word characters here as "_" and ASCII ones do.
  DOTTED_NAME: /[\p{L}\p{M}\p{Nd}_]+\.[\p{L}\p{M}\p{Nd}_]{2,}$/u,

  isAcceptedName(part) {
    if (part.includes('.')) return Utils.DOTTED_NAME.test(part);
    return CONSTANTS.ALLOWED_TLDS.has(part.normalize('NFC').toLowerCase());
  },

  // Turns typed or received text into the accepted names: joined with "," (stored form) or
  // with ", " (display form, forUi).
  sanitizeInput(input, forUi = false) {
    const trimmed = String(input ?? '').trim();
    if (trimmed === '') return '';
    const cleaned = trimmed
      .replace(Utils.SEPARATOR_RUNS, ',')
      .replace(Utils.COMMA_RUNS, ',')
      .replace(Utils.UNWANTED, '');
    const kept = cleaned.split(',').filter((part) => part !== '' && Utils.isAcceptedName(part));
    return kept.join(forUi ? ', ' : ',');
  },

  // The text by which two names are compared: the last two labels.
  getRootDomain(name) {
    let text = String(name);
    const length = text.length;
    // Quick way for the usual name: printable ASCII at both ends, no dot at either end, no
    // empty label.
    if (length > 0) {
      const first = text.charCodeAt(0);
      const last = text.charCodeAt(length - 1);
      if (first > 32 && first < 127 && last > 32 && last < 127 && first !== 46 && last !== 46 &&
          !text.includes('..')) {
        const lastDot = text.lastIndexOf('.');
        if (lastDot < 0) return text;
        const previousDot = text.lastIndexOf('.', lastDot - 1);
        return previousDot < 0 ? text : text.slice(previousDot + 1);
      }
    }
    text = text.trim();
    let start = 0;
    let end = text.length;
    while (start < end && text[start] === '.') start++;
    while (end > start && text[end - 1] === '.') end--;
    text = text.slice(start, end);
    if (text === '') return '';
    const labels = text.split('.').filter((label) => label !== '');
    if (labels.length <= 2) return text;
    return labels[labels.length - 2] + '.' + labels[labels.length - 1];
  },

  // Splits a domains text at commas into trimmed, non-empty names.
  splitNames(domains) {
    const names = [];
    if (typeof domains !== 'string') return names;
    for (const part of domains.split(',')) {
      const name = part.trim();
      if (name !== '') names.push(name);
    }
    return names;
  }
};

const Modal = {
  // message: a text (shown as text) or a node that the script composed.
  open(title, message) {
    DOM.modalTitle.textContent = title;
    if (message instanceof Node) {
      DOM.modalMessage.replaceChildren(message);
    } else {
      DOM.modalMessage.textContent = String(message);
    }
    const button = DOM.modalButton;
    if (DOM.modalMessage.textContent.includes('Войдите снова')) {
      button.textContent = 'Войти';
      button.onclick = () => {
        window.location.href = '/login';
      };
    } else {
      button.textContent = 'Закрыть';
      button.onclick = () => Modal.close();
    }
    DOM.modal.style.display = 'block';
  },

  close() {
    DOM.modal.style.display = 'none';
  },

  // Text lines separated by line breaks.
  lines(...texts) {
    const fragment = document.createDocumentFragment();
    texts.forEach((text, index) => {
      if (index > 0) fragment.append(document.createElement('br'));
      fragment.append(text);
    });
    return fragment;
  }
};

const ContentManager = {
  show(contentId) {
    ContentManager.hideAll();
    const section = document.getElementById(contentId);
    if (section) section.style.display = 'block';
    ContentManager.updateActiveIcon(contentId);
  },

  hideAll() {
    for (const id of CONSTANTS.CONTENT_IDS) {
      const section = document.getElementById(id);
      if (section) section.style.display = 'none';
    }
  },

  updateActiveIcon(contentId) {
    const key = contentId.replace(/-content$/, '');
    for (const icon of DOM.sidebarIcons) icon.classList.remove('active');
    for (const icon of DOM.sidebarIcons) {
      const image = icon.querySelector('img');
      if (image && image.alt.toLowerCase().includes(key)) icon.classList.add('active');
    }
  },

  initSidebarEvents() {
    DOM.sidebarIcons.slice(0, CONSTANTS.CONTENT_IDS.length).forEach((icon, index) => {
      icon.addEventListener('click', () => ContentManager.show(CONSTANTS.CONTENT_IDS[index]));
    });
  }
};

const API = {
  // One request on the page's own origin. A 401 sends the browser to the login page and yields
  // nothing; another status outside 200-299 fails with "HTTP <status>", unless the caller
  // lists it in accept.
  async request(url, options = {}, { accept = [] } = {}) {
    try {
      const response = await fetch(url, { credentials: 'same-origin', ...options });
      if (response.status === 401 && !accept.includes(401)) {
        window.location.href = '/login';
        return undefined;
      }
      if (!response.ok && !accept.includes(response.status)) {
        throw new Error('HTTP ' + response.status);
      }
      return response;
    } catch (error) {
      console.error('API Error [' + url + ']:', error);
      throw error;
    }
  },

  async getPolicies() {
    try {
      const response = await API.request('/api/policies');
      const data = await response.json();
      return Array.isArray(data) ? data : [];
    } catch (error) {
      return [];
    }
  },

  async getInterfaces() {
    try {
      const response = await API.request('/interfaces');
      const data = await response.json();
      return data !== null && typeof data === 'object' && !Array.isArray(data) ? data : {};
    } catch (error) {
      return {};
    }
  },

  async loadConfig() {
    try {
      const response = await API.request('/config');
      return await response.json();
    } catch (error) {
      Modal.open('Ошибка', Modal.lines('Сессия истекла.', '', 'Войдите снова.'));
      throw error;
    }
  },

  async saveConfig(data) {
    const response = await API.request('/save', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(data)
    });
    return response.json();
  },

  async loadServices() {
    try {
      const response = API.expectAnswer(await API.request('/load-services'), 'application/json');
      return await response.json();
    } catch (error) {
      return [];
    }
  },

  async fetchDomains(url) {
    const response = API.expectAnswer(await API.request('/proxy-fetch?url=' + encodeURIComponent(url)), 'text/plain');
    return response.text();
  },

  // An import takes only the answer of its own route: once the session has ended, the service
  // redirects to the login page, whose words would otherwise be read as names. So an answer
  // reached through a redirect, a status other than 200 or content of another type fails.
  expectAnswer(response, mediaType) {
    if (response === undefined) throw new Error('HTTP 401');
    if (response.redirected) throw new Error('redirected to ' + response.url);
    if (response.status !== 200) throw new Error('HTTP ' + response.status);
    const type = String(response.headers.get('Content-Type') ?? '').split(';')[0].trim().toLowerCase();
    if (type !== mediaType) throw new Error('content type "' + type + '" instead of ' + mediaType);
    return response;
  }
};

const PolicyManager = {
  async initialize() {
    const state = AppState;
    state.allData = Object.create(null);
    state.policyNames = [...CONSTANTS.STATIC_POLICIES];
    for (const name of CONSTANTS.STATIC_POLICIES) state.allData[name] = [];
    const known = new Set(state.policyNames);
    for (const name of await API.getPolicies()) {
      if (typeof name !== 'string' || known.has(name)) continue;
      known.add(name);
      state.policyNames.push(name);
      state.allData[name] = [];
    }
    state.activePolicy = state.policyNames[0];
    PolicyManager.createPolicyButtons();
    await PolicyManager.updateButtons();
  },

  createPolicyButtons() {
    const fragment = document.createDocumentFragment();
    AppState.policyNames.forEach((name, index) => {
      const button = DOM.create('button', { type: 'button', className: 'dashboard-policy-btn' }, [
        DOM.create('div', { className: 'polici-name', text: name }),
        DOM.create('div', { className: 'interface-name', text: 'Загрузка...' })
      ]);
      button.setAttribute('data-ipset', name);
      if (index === 0) button.classList.add('active');
      button.addEventListener('click', () => {
        for (const other of DOM.policies.querySelectorAll('.dashboard-policy-btn')) {
          other.classList.remove('active');
        }
        button.classList.add('active');
        PolicyManager.switch(name);
      });
      fragment.append(button);
    });
    DOM.policies.replaceChildren(fragment);
  },

  async updateButtons() {
    const interfaces = await API.getInterfaces();
    AppState.interfaces = interfaces;
    for (const button of DOM.policies.querySelectorAll('.dashboard-policy-btn')) {
      const name = button.getAttribute('data-ipset');
      const value = Object.prototype.hasOwnProperty.call(interfaces, name) ? interfaces[name] : undefined;
      const shown = typeof value === 'string' && value !== '' && value !== 'Null';
      button.querySelector('.polici-name').textContent = name;
      button.querySelector('.interface-name').textContent = shown ? value : 'Нет активного подключения';
    }
  },

  // Captures the shown entry fields into allData.
  save() {
    const name = AppState.activePolicy;
    if (name === null || name === undefined) return;
    const entries = [];
    for (const field of DOM.domainsContainer.children) {
      const parts = DomainManager.partsOf(field);
      if (!parts) continue;
      const domains = Utils.sanitizeInput(parts.textarea.value, false);
      if (domains === '') continue;
      entries.push({
        domains,
        active: parts.checkbox.checked,
        description: parts.description.value.trim()
      });
    }
    AppState.allData[name] = entries;
  },

  // Shows the entry fields of a policy.
  load(name) {
    const entries = AppState.allData[name];
    const fragment = document.createDocumentFragment();
    if (Array.isArray(entries)) {
      for (const entry of entries) {
        const item = entry !== null && typeof entry === 'object' ? entry : {};
        const description = typeof item.description === 'string' ? item.description : '';
        fragment.append(DomainManager.createField(item.domains ?? '', item.active === true, description));
      }
    }
    DOM.domainsContainer.replaceChildren(fragment);
  },

  switch(name) {
    PolicyManager.save();
    AppState.activePolicy = name;
    PolicyManager.load(name);
  }
};

const DomainManager = {
  template: null,

  // One entry field, cloned from a template built once: cheap enough for thousands of fields.
  createField(value = '', active = true, description = '') {
    if (!DomainManager.template) DomainManager.template = DomainManager.buildTemplate();
    const field = DomainManager.template.cloneNode(true);
    const parts = DomainManager.partsOf(field);
    parts.checkbox.checked = active;
    parts.description.value = description;
    parts.textarea.value = Utils.sanitizeInput(value, true);
    return field;
  },

  buildTemplate() {
    const checkbox = DOM.create('input', { type: 'checkbox' });
    const textarea = DOM.create('textarea', { spellcheck: 'false', autocomplete: 'off' });
    return DOM.create('div', { className: 'domain-entry' }, [
      DOM.create('div', { className: 'domain-entry-wrapper' }, [
        DOM.create('label', { className: 'domain-entry' }, [
          checkbox,
          DOM.create('span', { className: 'domain-checkbox' }, [
            DOM.create('img', { src: '/assets/sprite/check-mark-small.svg', alt: '✓', loading: 'lazy' })
          ])
        ]),
        DOM.create('div', { className: 'domain-content' }, [
          DOM.create('div', { className: 'domain-controls' }, [
            DOM.create('input', { type: 'text', className: 'description', placeholder: 'Описание' })
          ]),
          textarea,
          DOM.create('div', { className: 'remove-container' }, [
            DOM.create('button', { type: 'button', className: 'remove' }, [
              DOM.create('img', { src: '/assets/sprite/delete.svg', alt: 'Удалить', className: 'delete-icon', loading: 'lazy' }),
              'удалить'
            ])
          ])
        ])
      ])
    ]);
  },

  // The controls of an entry field, found by the fixed structure of the template.
  partsOf(field) {
    const wrapper = field.firstElementChild;
    if (!wrapper) return null;
    const label = wrapper.firstElementChild;
    const content = wrapper.lastElementChild;
    if (!label || !content || label === content) return null;
    return {
      checkbox: label.firstElementChild,
      description: content.firstElementChild.firstElementChild,
      textarea: content.children[1]
    };
  },

  addField(value = '', active = true, description = '') {
    DOM.domainsContainer.append(DomainManager.createField(value, active, description));
  },

  addFromList(names, sourceText) {
    DomainManager.addField(names.join(','), true, sourceText);
  },

  // Root domains of every name of every entry, active or not, of every policy.
  getExistingRootDomains() {
    const roots = new Set();
    for (const name of Object.keys(AppState.allData)) {
      const entries = AppState.allData[name];
      if (!Array.isArray(entries)) continue;
      for (const entry of entries) {
        if (entry === null || typeof entry !== 'object') continue;
        for (const domain of Utils.splitNames(entry.domains)) roots.add(Utils.getRootDomain(domain));
      }
    }
    return roots;
  },

  // Comment lines of the usual list formats: "#" (hosts files, plain lists), "!" (blocking
  // filters), ";" and "//". Their words must not pass as names ("# Video sites" holds a zone).
  COMMENT_LINE: /^(?:[#!;]|\/\/)/,

  // Adds to result (in order, once each) the roots of the text's lines that are not known yet.
  collectNewRoots(text, existing, result, seen) {
    for (const rawLine of String(text).replace(/\uFEFF/g, '').split('\n')) {
      const line = rawLine.trim();
      if (line === '' || DomainManager.COMMENT_LINE.test(line)) continue;
      const root = Utils.getRootDomain(line);
      if (existing.has(root) || seen.has(root)) continue;
      seen.add(root);
      result.push(root);
    }
  },

  // Fetches the lists one after the other and gives the new roots in the order first met.
  // A list that cannot be fetched is logged and passed over.
  async loadFromGithub(urls) {
    if (!urls || urls.length === 0) return [];
    const existing = DomainManager.getExistingRootDomains();
    const result = [];
    const seen = new Set();
    for (const url of urls) {
      let text;
      try {
        text = await API.fetchDomains(url);
      } catch (error) {
        console.error('Ошибка загрузки ' + url + ':', error);
        continue;
      }
      DomainManager.collectNewRoots(text, existing, result, seen);
    }
    return result;
  }
};

const Validator = {
  // For each policy with active names, in the order of policyNames: its distinct names in order
  // and those names grouped by root domain.
  activeNamesByPolicy() {
    const policies = [];
    for (const policy of AppState.policyNames) {
      const entries = AppState.allData[policy];
      if (!Array.isArray(entries)) continue;
      const names = new Set();
      for (const entry of entries) {
        if (entry === null || typeof entry !== 'object' || entry.active !== true) continue;
        for (const name of Utils.splitNames(entry.domains)) names.add(name);
      }
      if (names.size === 0) continue;
      // byRoot holds a root's one name as a text, or its names as a list when there are more.
      const ordered = Array.from(names);
      const roots = new Array(ordered.length);
      const byRoot = new Map();
      for (let i = 0; i < ordered.length; i++) {
        const name = ordered[i];
        const root = Utils.getRootDomain(name);
        roots[i] = root;
        const group = byRoot.get(root);
        if (group === undefined) byRoot.set(root, name);
        else if (typeof group === 'string') byRoot.set(root, [group, name]);
        else group.push(name);
      }
      policies.push({ policy, ordered, roots, byRoot });
    }
    return policies;
  },

  // Names with equal roots in two policies conflict. The result is what comparing every name of
  // a policy with every name of each later one gives (policies by first involvement, names by
  // first finding), reached through the root groups: the work grows with the number of names,
  // not with the product of two policies' name counts.
  findConflicts() {
    const policies = Validator.activeNamesByPolicy();
    const involved = [];
    const involvedSet = new Set();
    const links = new Map();
    for (let i = 0; i < policies.length; i++) {
      for (let j = i + 1; j < policies.length; j++) {
        const first = policies[i];
        const second = policies[j];
        // In the order of the pairwise comparison: a name of the first policy, then the names of
        // the second with the same root. Once a root's partners are in, later names of the first
        // policy with that root add only themselves.
        const pairNames = new Set();
        const expandedRoots = new Set();
        for (let k = 0; k < first.ordered.length; k++) {
          const root = first.roots[k];
          const partners = second.byRoot.get(root);
          if (partners === undefined) continue;
          pairNames.add(first.ordered[k]);
          if (expandedRoots.has(root)) continue;
          expandedRoots.add(root);
          if (typeof partners === 'string') pairNames.add(partners);
          else for (const partner of partners) pairNames.add(partner);
        }
        if (pairNames.size === 0) continue;
        for (const policy of [first.policy, second.policy]) {
          if (involvedSet.has(policy)) continue;
          involvedSet.add(policy);
          involved.push(policy);
        }
        for (const name of pairNames) {
          let linked = links.get(name);
          if (!linked) {
            linked = new Set();
            links.set(name, linked);
          }
          linked.add(first.policy);
          linked.add(second.policy);
        }
      }
    }
    return { policies: involved, names: Array.from(links.keys()), links };
  },

  validateData() {
    const conflicts = Validator.findConflicts();
    if (conflicts.names.length === 0) return true;
    Validator.showValidationWarning(conflicts);
    return false;
  },

  showValidationWarning(conflicts) {
    const headerRow = DOM.create('tr');
    for (const policy of conflicts.policies) headerRow.append(DOM.create('th', { text: policy }));
    const body = document.createElement('tbody');
    for (const name of conflicts.names) {
      const row = document.createElement('tr');
      const linked = conflicts.links.get(name);
      for (const policy of conflicts.policies) {
        row.append(DOM.create('td', { text: linked.has(policy) ? name : '' }));
      }
      body.append(row);
    }
    const table = DOM.create('table', { className: 'conflict-table' }, [
      DOM.create('thead', {}, [headerRow]),
      body
    ]);
    const note = DOM.create('p', {
      className: 'conflict-note',
      text: 'Обнаружены пересекающиеся домены. Это может привести к непредсказуемому поведению маршрутизации.'
    });
    const continueButton = DOM.create('button', { type: 'button', id: 'continue-save', text: 'Продолжить сохранение' });
    continueButton.addEventListener('click', () => {
      Modal.close();
      App.forceSave();
    });
    const content = DOM.create('div', { className: 'conflict-warning' }, [
      table,
      note,
      DOM.create('div', { className: 'conflict-actions' }, [continueButton])
    ]);
    Modal.open('Предупреждение о пересечении доменов', content);
  }
};

const Loaders = {
  // Loads the document; policies that it holds get the service's lists, the others keep theirs.
  async loadAllData() {
    let data;
    try {
      data = await API.loadConfig();
    } catch (error) {
      console.error('Ошибка загрузки данных:', error);
      Loaders.ensureStaticPolicies();
      return;
    }
    Loaders.ensureStaticPolicies();
    if (data !== null && typeof data === 'object' && !Array.isArray(data)) {
      for (const name of AppState.policyNames) {
        if (Object.prototype.hasOwnProperty.call(data, name) && Array.isArray(data[name])) {
          AppState.allData[name] = data[name];
        }
      }
    }
    if (AppState.activePolicy !== null && AppState.activePolicy !== undefined) {
      PolicyManager.load(AppState.activePolicy);
    }
  },

  ensureStaticPolicies() {
    for (const name of CONSTANTS.STATIC_POLICIES) {
      if (!Array.isArray(AppState.allData[name])) AppState.allData[name] = [];
    }
  },

  // The catalogue import: the checked services of the open catalogue dialog.
  async loadFromGithub() {
    const selected = Array.from(DOM.modalMessage.querySelectorAll('input[name="services[]"]:checked'),
      (box) => box.value);
    if (selected.length === 0) {
      Modal.open('Ошибка', 'Выберите хотя бы один сервис.');
      return;
    }
    try {
      const roots = await DomainManager.loadFromGithub(selected);
      if (roots.length === 0) {
        Modal.open('Информация', 'Новых доменов не найдено.');
        return;
      }
      DomainManager.addFromList(roots, 'Загружено с GitHub');
      Loaders.resetCheckboxes();
      Modal.close();
    } catch (error) {
      console.error('Ошибка загрузки:', error);
      Modal.open('Ошибка', 'Ошибка при загрузке доменов.');
    }
  },

  resetCheckboxes() {
    for (const box of document.querySelectorAll('input[name="services[]"]')) box.checked = false;
  }
};

const App = {
  saving: false,
  restarting: false,

  async init() {
    DOM.init();
    App.initFrameButtons();
    await PolicyManager.initialize();
    App.setupEventListeners();
    await Loaders.loadAllData();
    ContentManager.show(CONSTANTS.CONTENT_IDS[0]);
    App.initAdditionalFeatures();
  },

  setupEventListeners() {
    DOM.addField.addEventListener('click', () => DomainManager.addField('', true, ''));
    DOM.save.addEventListener('click', () => App.handleSave());
    DOM.reset.addEventListener('click', () => Loaders.loadAllData());
    DOM.loadFromGithub.addEventListener('click', () => App.handleGithubLoad());
    DOM.loadFromUrl.addEventListener('click', () => App.handleUrlLoad());
    DOM.passwordForm.addEventListener('submit', (event) => App.handlePasswordChange(event));
    // One listener for the remove buttons of every entry field.
    DOM.domainsContainer.addEventListener('click', (event) => {
      const button = event.target.closest('button.remove');
      if (!button || !DOM.domainsContainer.contains(button)) return;
      const wrapper = button.closest('.domain-entry-wrapper');
      if (wrapper && wrapper.parentElement) wrapper.parentElement.remove();
    });
    ContentManager.initSidebarEvents();
    App.initDescriptionToggles();
  },

  // The logout and footer buttons work from the start, before the panel's data has come. Their
  // actions live here rather than in the page, which holds no inline script.
  initFrameButtons() {
    DOM.logoutButton.addEventListener('click', () => logout());
    DOM.versionButton.addEventListener('click', () => {
      Modal.open('', 'Здесь никогда уже не будет меню обновления');
    });
    for (const button of DOM.footerLinks) {
      button.addEventListener('click', () => {
        window.open(button.dataset.opens, '_blank', 'noopener');
      });
    }
  },

  initDescriptionToggles() {
    for (const header of document.querySelectorAll('.description-header')) {
      header.addEventListener('click', () => {
        const content = header.nextElementSibling;
        if (!content) return;
        const expanded = content.classList.toggle('expanded');
        const toggle = header.querySelector('.description-toggle');
        if (toggle) toggle.classList.toggle('rotated', expanded);
      });
    }
  },

  handleSave() {
    PolicyManager.save();
    if (!Validator.validateData()) return;
    App.performSave();
  },

  forceSave() {
    App.performSave();
  },

  // The save button stays blocked while a save request runs, so one click posts one save.
  async performSave() {
    if (App.saving) return;
    App.saving = true;
    DOM.save.disabled = true;
    try {
      let result;
      try {
        result = await API.saveConfig(AppState.allData);
      } catch (error) {
        console.error('Ошибка сохранения:', error);
        Modal.open('Ошибка', 'Ошибка сохранения: ' + (error && error.message ? error.message : String(error)));
        return;
      }
      if (result !== null && typeof result === 'object' && result.success === true) {
        App.showSaveProgress();
        await Loaders.loadAllData();
      } else {
        const reason = result !== null && typeof result === 'object' && result.error ? String(result.error) : 'Неизвестная ошибка';
        Modal.open('Ошибка', 'Что-то пошло не так: ' + reason);
      }
    } finally {
      App.saving = false;
      DOM.save.disabled = false;
    }
  },

  showSaveProgress() {
    const fill = DOM.create('div', { className: 'progress-fill' });
    const progress = DOM.create('div', { className: 'save-progress' }, [
      DOM.create('div', { className: 'save-progress-text', text: 'Запуск DNS сервера, подождите...' }),
      DOM.create('div', { className: 'progress-bar' }, [fill])
    ]);
    Modal.open('Сохранено', progress);
    const start = performance.now();
    const step = () => {
      const percent = Math.min(100, ((performance.now() - start) / 5000) * 100);
      fill.style.width = percent + '%';
      if (percent < 100) {
        requestAnimationFrame(step);
      } else if (DOM.modalMessage.contains(progress)) {
        DOM.modalMessage.replaceChildren(DOM.create('p', { text: 'DNS сервер успешно перезапущен.' }));
      }
    };
    requestAnimationFrame(step);
  },

  async handleGithubLoad() {
    const list = DOM.create('ul', { id: 'service-list' });
    const confirm = DOM.create('button', { type: 'button', id: 'confirm-service-load', text: 'Добавить' });
    let ready = false;
    let running = false;
    confirm.addEventListener('click', async () => {
      if (!ready || running) return;
      running = true;
      confirm.disabled = true;
      try {
        await Loaders.loadFromGithub();
      } finally {
        running = false;
        confirm.disabled = false;
      }
    });
    Modal.open('Загрузка сервисов', DOM.create('div', { className: 'service-dialog' }, [
      DOM.create('div', { className: 'service-list-container' }, [list]),
      confirm
    ]));

    const services = await API.loadServices();
    if (!Array.isArray(services) || services.length === 0) {
      list.replaceChildren(DOM.create('li', { className: 'service-error', text: 'Не удалось загрузить список сервисов' }));
      return;
    }
    const fragment = document.createDocumentFragment();
    for (const service of services) {
      const entry = service !== null && typeof service === 'object' ? service : {};
      const box = DOM.create('input', { type: 'checkbox', name: 'services[]' });
      box.value = String(entry.url ?? '');
      fragment.append(DOM.create('li', {}, [
        DOM.create('label', { className: 'domain-entry' }, [
          box,
          DOM.create('span', { className: 'domain-checkbox' }, [
            DOM.create('img', { src: '/assets/sprite/check-mark-small.svg', alt: '✓' })
          ]),
          DOM.create('span', { className: 'checkbox-label-text', text: String(entry.name ?? '') })
        ])
      ]));
    }
    list.replaceChildren(fragment);
    ready = true;
  },

  handleUrlLoad() {
    const input = DOM.create('input', {
      type: 'text',
      id: 'custom-url',
      placeholder: 'https://example.com/domains.txt',
      autocomplete: 'off',
      spellcheck: 'false'
    });
    const confirm = DOM.create('button', { type: 'button', id: 'confirm-url-load', text: 'Загрузить' });
    let running = false;
    const load = async () => {
      if (running) return;
      running = true;
      confirm.disabled = true;
      try {
        await App.loadFromUrl(input.value.trim());
      } finally {
        running = false;
        confirm.disabled = false;
      }
    };
    confirm.addEventListener('click', load);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') load();
    });
    Modal.open('Загрузка по ссылке', DOM.create('div', { className: 'url-dialog' }, [
      DOM.create('p', { text: 'Укажите ссылку на файл со списком доменов:' }),
      input,
      confirm
    ]));
    input.focus();
  },

  async loadFromUrl(url) {
    if (!url.startsWith('http')) {
      Modal.open('Ошибка', 'Неверная ссылка.');
      return;
    }
    try {
      const existing = DomainManager.getExistingRootDomains();
      let text;
      try {
        text = await API.fetchDomains(url);
      } catch (error) {
        console.error('Ошибка загрузки ' + url + ':', error);
        Modal.open('Ошибка', 'Не удалось загрузить домены по указанной ссылке.');
        return;
      }
      const roots = [];
      DomainManager.collectNewRoots(text, existing, roots, new Set());
      if (roots.length === 0) {
        Modal.open('Информация', 'Новых доменов не найдено.');
        return;
      }
      DomainManager.addFromList(roots, 'Загружено по ссылке');
      Modal.close();
    } catch (error) {
      console.error('Ошибка загрузки по ссылке:', error);
      Modal.open('Ошибка', 'Не удалось загрузить домены по указанной ссылке.');
    }
  },

  initAdditionalFeatures() {
    App.initAdGuardIP();
    App.updateAdGuardStatus();
    App.initAdGuardRestart();
  },

  async initAdGuardIP() {
    try {
      const response = await API.request('/br0ip');
      const data = await response.json();
      if (data !== null && typeof data === 'object' && typeof data.ip === 'string' && data.ip !== '') {
        DOM.adguardLink.setAttribute('href', 'http://' + data.ip + ':3000');
      }
    } catch (error) {
      console.error('Ошибка получения IP:', error);
      Modal.open('Ошибка', 'Ошибка получения IP: ' + (error && error.message ? error.message : String(error)));
    }
  },

  async updateAdGuardStatus() {
    try {
      // A stopped AdGuard Home is answered with status 500 and the text "Остановлен".
      const response = await API.request('/agh-status', {}, { accept: [500] });
      const text = (await response.text()).trim();
      if (response.redirected || (response.status === 500 && text !== 'Остановлен')) {
        throw new Error('HTTP ' + response.status);
      }
      DOM.adguardStatus.textContent = 'Статус: ' + text;
    } catch (error) {
      DOM.adguardStatus.textContent = 'Ошибка при получении статуса';
    }
  },

  initAdGuardRestart() {
    DOM.adguardRestart.addEventListener('click', async (event) => {
      event.preventDefault();
      if (App.restarting) return;
      App.restarting = true;
      DOM.adguardRestart.classList.add('busy');
      try {
        const response = await API.request('/agh-restart', { method: 'POST' });
        if (response && response.redirected) {
          Modal.open('Ошибка', Modal.lines('Сессия истекла.', '', 'Войдите снова.'));
          return;
        }
        const text = await response.text();
        Modal.open('Успех', text);
        App.updateAdGuardStatus();
      } catch (error) {
        Modal.open('Ошибка', error && error.message ? error.message : String(error));
      } finally {
        App.restarting = false;
        DOM.adguardRestart.classList.remove('busy');
      }
    });
  },

  async handlePasswordChange(event) {
    event.preventDefault();
    const currentPassword = DOM.currentPassword.value;
    const newPassword = DOM.newPassword.value;
    const confirmation = DOM.confirmPassword.value;
    const message = DOM.passwordMessage;
    if (newPassword !== confirmation) {
      message.textContent = 'Новый пароль и подтверждение не совпадают.';
      return;
    }
    const button = DOM.passwordForm.querySelector('.password-save-button');
    button.disabled = true;
    try {
      // A wrong current password is answered 401; here it is a refusal, not the end of the session.
      const response = await API.request('/change-password', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ currentPassword, newPassword })
      }, { accept: [401] });
      if (response.status === 401) {
        message.textContent = 'Ошибка при смене пароля.';
        return;
      }
      const data = await response.json();
      if (data !== null && typeof data === 'object' && data.success === true) {
        message.textContent = 'Пароль успешно изменен.';
      } else {
        message.textContent = data !== null && typeof data === 'object' && data.error
          ? String(data.error)
          : 'Ошибка при смене пароля.';
      }
    } catch (error) {
      message.textContent = 'Ошибка при отправке запроса.';
    } finally {
      button.disabled = false;
    }
  }
};

async function logout() {
  try {
    const response = await fetch('/logout', { credentials: 'same-origin' });
    if (response.redirected) window.location.href = response.url;
  } catch (error) {
    console.error('Ошибка при выходе из системы:', error);
    Modal.open('Ошибка', 'Ошибка при выходе из системы');
  }
}

document.addEventListener('DOMContentLoaded', () => {
  App.init();
});
