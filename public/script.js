// Panel script: policy lists, imports and controls. Plain JavaScript modules, served as written:
// this one drives the page; rules.mjs holds the name and conflict rules, entry-list.mjs the
// entry fields of the shown policy.
//
// Every text that comes from the service or from outside the page (policy names, interface
// descriptions, entry descriptions, catalogue names and addresses, answers) goes into the page
// as text or as an attribute value. The dialog bodies that the script composes are built as
// DOM nodes, never from markup strings.
import { EntryList } from './entry-list.mjs';
import { ALLOWED_TLDS, Utils, existingRootDomains, findConflicts, newRootsOfList } from './rules.mjs';

const DOM = {
  init() {
    this.modal = document.getElementById('modal');
    this.modalTitle = document.getElementById('modal-title');
    this.modalMessage = document.getElementById('modal-message');
    this.modalContent = this.modal.querySelector('.modal-content');
    this.modalButton = this.modalContent.querySelector('button');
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
  ALLOWED_TLDS
};

const AppState = {
  // Working copy of the policy configuration document. A prototype-less object, so that any
  // policy name (even "__proto__") is an ordinary key.
  allData: Object.create(null),
  activePolicy: null,
  interfaces: {},
  policyNames: []
};

const Modal = {
  // message: a text (shown as text) or a node that the script composed. fitWindow keeps the
  // box within the window, its buttons in view, for a message that scrolls in itself.
  open(title, message, { fitWindow = false } = {}) {
    DOM.modalTitle.textContent = title;
    DOM.modalContent.classList.toggle('fit-window', fitWindow);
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

  // Esc does what the dialog's "Закрыть" does; a dialog that leads to the login page stays.
  initKeys() {
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || DOM.modal.style.display !== 'block') return;
      if (DOM.modalButton.textContent !== 'Закрыть') return;
      event.preventDefault();
      DOM.modalButton.click();
    });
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
        const error = new Error('HTTP ' + response.status);
        error.response = response;
        throw error;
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
    for (const field of DomainManager.list.entries) {
      const domains = Utils.sanitizeInput(field.text, false);
      if (domains === '') continue;
      entries.push({ domains, active: field.active, description: field.description.trim() });
    }
    AppState.allData[name] = entries;
  },

  // Shows the entry fields of a policy.
  load(name) {
    const entries = AppState.allData[name];
    const fields = [];
    if (Array.isArray(entries)) {
      for (const entry of entries) {
        const item = entry !== null && typeof entry === 'object' ? entry : {};
        const description = typeof item.description === 'string' ? item.description : '';
        fields.push(DomainManager.fieldOf(item.domains ?? '', item.active === true, description));
      }
    }
    DomainManager.list.setEntries(fields);
  },

  switch(name) {
    PolicyManager.save();
    AppState.activePolicy = name;
    PolicyManager.load(name);
  }
};

const DomainManager = {
  // The entry fields of the shown policy (entry-list.mjs), made at start.
  list: null,

  init() {
    DomainManager.list = new EntryList(DOM.domainsContainer);
  },

  // The page's data of one entry field: its text area shows the accepted names in display form.
  fieldOf(value, active, description) {
    return { text: Utils.sanitizeInput(value, true), active, description };
  },

  addField(value = '', active = true, description = '') {
    DomainManager.list.append(DomainManager.fieldOf(value, active, description));
  },

  addFromList(names, sourceText) {
    DomainManager.addField(names.join(','), true, sourceText);
  },

  getExistingRootDomains() {
    return existingRootDomains(AppState.allData);
  },

  // Fetches the lists one after the other and gives the new roots in the order first met.
  // A list that cannot be fetched is logged and passed over.
  async loadFromGithub(urls) {
    if (!urls || urls.length === 0) return [];
    const known = DomainManager.getExistingRootDomains();
    const result = [];
    for (const url of urls) {
      let text;
      try {
        text = await API.fetchDomains(url);
      } catch (error) {
        console.error('Ошибка загрузки ' + url + ':', error);
        continue;
      }
      result.push(...newRootsOfList(text, known));
    }
    return result;
  }
};

const Validator = {
  findConflicts() {
    return findConflicts(AppState.policyNames, AppState.allData);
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
    // The table scrolls inside the dialog, so both buttons stay in view whatever its length.
    const content = DOM.create('div', { className: 'conflict-warning' }, [
      DOM.create('div', { className: 'conflict-table-scroll' }, [table]),
      note,
      DOM.create('div', { className: 'conflict-actions' }, [continueButton])
    ]);
    Modal.open('Предупреждение о пересечении доменов', content, { fitWindow: true });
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
    DomainManager.init();
    Modal.initKeys();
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
      const roots = newRootsOfList(text, existing);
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
        Modal.open('Ошибка', await App.refusalText(error));
      } finally {
        App.restarting = false;
        DOM.adguardRestart.classList.remove('busy');
      }
    });
  },

  // The error's text; for a refused request the status and, after it, the first line of the
  // service's own reason ("HTTP 500: Ошибка запуска AdGuardHome").
  async refusalText(error) {
    const text = error && error.message ? error.message : String(error);
    if (!error || !error.response) return text;
    let reason = '';
    try {
      reason = (await error.response.text()).trim().split('\n')[0].slice(0, 200);
    } catch (readError) {
      console.error('Ошибка чтения ответа:', readError);
    }
    return reason === '' ? text : text + ': ' + reason;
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
