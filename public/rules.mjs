// The panel's rules over names, without the page: name cleaning, root domains, the reading
// of imported lists and the conflict check. Plain functions over plain data, so that the page
// and the tests (node --test) use the same code.

// The names without a dot that the name rules accept, in lower case.
export const ALLOWED_TLDS = new Set([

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
]);

// Separators that a text area may use besides the comma.
const SEPARATOR_RUNS = /[\r\n:; ]+/g;
const COMMA_RUNS = /,{2,}/g;
// Removes ASCII characters other than letters, digits, "_", "#", ".", "," and "-". Outside
// ASCII it keeps letters, combining marks and decimal digits of every script, so that names in
// other scripts (and the zones of other scripts in ALLOWED_TLDS) can pass; it removes the rest:
// non-ASCII spaces, punctuation, symbols and invisible format characters.
const UNWANTED = /[^\p{L}\p{M}\p{Nd}_#.,-]/gu;
// A dotted name ends in a label, a dot and a label of two or more characters. Letters, marks
// and digits of other scripts count as word characters here as "_" and ASCII ones do.
const DOTTED_NAME = /[\p{L}\p{M}\p{Nd}_]+\.[\p{L}\p{M}\p{Nd}_]{2,}$/u;

function isAcceptedName(part) {
  if (part.includes('.')) return DOTTED_NAME.test(part);
  return ALLOWED_TLDS.has(part.normalize('NFC').toLowerCase());
}

// Turns typed or received text into the accepted names: joined with "," (stored form) or with
// ", " (display form, forUi). Names that fail the rules are dropped without a word.
function sanitizeInput(input, forUi = false) {
  const trimmed = String(input ?? '').trim();
  if (trimmed === '') return '';
  const cleaned = trimmed.replace(SEPARATOR_RUNS, ',').replace(COMMA_RUNS, ',').replace(UNWANTED, '');
  const kept = cleaned.split(',').filter((part) => part !== '' && isAcceptedName(part));
  return kept.join(forUi ? ', ' : ',');
}

// The text by which two names are compared: the last two labels, compared exactly.
function getRootDomain(name) {
  let text = String(name);
  const length = text.length;
  // Quick way for the usual name: printable ASCII at both ends, no dot at either end, no empty
  // label.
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
}

// Splits a domains text at commas into trimmed, non-empty names.
function splitNames(domains) {
  const names = [];
  if (typeof domains !== 'string') return names;
  for (const part of domains.split(',')) {
    const name = part.trim();
    if (name !== '') names.push(name);
  }
  return names;
}

export const Utils = { sanitizeInput, getRootDomain, splitNames };

// ---------------------------------------------------------------------------------------------
// Imported lists

// Comment lines of the usual list formats: "#" (hosts files, plain lists), "!" (blocking
// filters), ";" and "//". Their words must not pass as names ("# Video sites" holds a zone).
const COMMENT_LINE = /^(?:[#!;]|\/\/)/;
// A blocking rule for a name and its subdomains: "||name^", possibly with options after "^".
const BLOCKING_RULE = /^\|\|([^^]*)\^/;

// The name that a line of an imported list stands for: empty for blank and comment lines, the
// plain name for a blocking rule (so that it is compared with the known roots as such), and the
// trimmed line otherwise.
export function listLineName(line) {
  const text = line.trim();
  if (text === '' || COMMENT_LINE.test(text)) return '';
  const rule = BLOCKING_RULE.exec(text);
  return rule ? rule[1] : text;
}

// Root domains of every name of every entry, active or not, of every policy of allData.
export function existingRootDomains(allData) {
  const roots = new Set();
  for (const name of Object.keys(allData)) {
    const entries = allData[name];
    if (!Array.isArray(entries)) continue;
    for (const entry of entries) {
      if (entry === null || typeof entry !== 'object') continue;
      for (const domain of splitNames(entry.domains)) roots.add(getRootDomain(domain));
    }
  }
  return roots;
}

// The roots of a list's lines that KNOWN does not hold yet, in the order first met; each is
// added to KNOWN, so that the next list of the same import skips them. Byte order marks go
// wherever they stand (lists pasted together carry them inside); CR LF line ends pass.
export function newRootsOfList(text, known) {
  const roots = [];
  for (const line of String(text).replace(/\uFEFF/g, '').split('\n')) {
    const name = listLineName(line);
    if (name === '') continue;
    const root = getRootDomain(name);
    if (root === '' || known.has(root)) continue;
    known.add(root);
    roots.push(root);
  }
  return roots;
}

// ---------------------------------------------------------------------------------------------
// Conflict check

// For each policy of policyNames with active names: its distinct names in order, their roots
// and the names grouped by root.
function activeNamesByPolicy(policyNames, allData) {
  const policies = [];
  for (const policy of policyNames) {
    const entries = allData[policy];
    if (!Array.isArray(entries)) continue;
    const names = new Set();
    for (const entry of entries) {
      if (entry === null || typeof entry !== 'object' || entry.active !== true) continue;
      for (const name of splitNames(entry.domains)) names.add(name);
    }
    if (names.size === 0) continue;
    // byRoot holds a root's one name as a text, or its names as a list when there are more.
    const ordered = Array.from(names);
    const roots = new Array(ordered.length);
    const byRoot = new Map();
    for (let i = 0; i < ordered.length; i++) {
      const name = ordered[i];
      const root = getRootDomain(name);
      roots[i] = root;
      const group = byRoot.get(root);
      if (group === undefined) byRoot.set(root, name);
      else if (typeof group === 'string') byRoot.set(root, [group, name]);
      else group.push(name);
    }
    policies.push({ policy, ordered, roots, byRoot });
  }
  return policies;
}

// Names with equal roots in two policies conflict; disabled entries take no part and a policy
// is never compared with itself. The result is what comparing every name of a policy with every
// name of each later one gives: `policies` by first involvement, `names` by first finding, and
// `links` from each name to the policies it conflicts in. It is reached through the root
// groups, so the work grows with the number of names, not with the product of two policies'
// name counts.
export function findConflicts(policyNames, allData) {
  const policies = activeNamesByPolicy(policyNames, allData);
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
}
