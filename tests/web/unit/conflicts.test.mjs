// The conflict check (public/rules.mjs) without a browser: the examples of the dashboard's
// conflict dialog as tables, and the quick check against the plain pairwise comparison that
// it stands for, on generated lists.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { findConflicts } from '../../../public/rules.mjs';
import { pairwise } from './pairwise.mjs';

const POLICIES = ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'];

// lists: policy -> list of [names, active]
function documentOf(lists) {
  const data = Object.create(null);
  for (const [policy, entries] of Object.entries(lists)) {
    data[policy] = entries.map(([domains, active = true]) => ({ domains, active, description: '' }));
  }
  return data;
}

// The conflicts as the dialog shows them: columns and one row per name.
function table({ policies, names, links }) {
  return { columns: policies, rows: names.map((name) => policies.map((policy) => (links.get(name).has(policy) ? name : ''))) };
}

test('conflict tables', () => {
  // [what, lists, table]
  const cases = [
    ['a name and a subdomain of it in two policies',
      { Pelmora1st: [['mail.example.com']], Pelmora2nd: [['example.com']] },
      { columns: ['Pelmora1st', 'Pelmora2nd'], rows: [['mail.example.com', 'mail.example.com'], ['example.com', 'example.com']] }],
    ['three policies, each name in two of them',
      { Pelmora1st: [['x.example.com']], Pelmora2nd: [['x.example.com, y.example.org']], Pelmora3rd: [['y.example.org']] },
      { columns: ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'], rows: [['x.example.com', 'x.example.com', ''], ['', 'y.example.org', 'y.example.org']] }],
    ['disabled entries, roots of another case and one policy with itself never conflict',
      {
        Pelmora1st: [['a.example.net, b.example.net'], ['off.example.org', false]],
        Pelmora2nd: [['Example.net'], ['off.example.org, c.example.edu']],
        Pelmora3rd: [['c.example.edu']]
      },
      { columns: ['Pelmora2nd', 'Pelmora3rd'], rows: [['c.example.edu', 'c.example.edu']] }],
    ['the same name twice in one policy', { Pelmora1st: [['a.example.com'], ['a.example.com']] }, { columns: [], rows: [] }],
    ['names in the order of the pairwise comparison',
      { Pelmora1st: [['b.one.com, a.two.com, c.one.com']], Pelmora2nd: [['y.two.com, x.one.com, z.one.com']] },
      {
        columns: ['Pelmora1st', 'Pelmora2nd'],
        rows: [['b.one.com', 'b.one.com'], ['x.one.com', 'x.one.com'], ['z.one.com', 'z.one.com'],
          ['a.two.com', 'a.two.com'], ['y.two.com', 'y.two.com'], ['c.one.com', 'c.one.com']]
      }],
    ['policies in the order of first involvement',
      { Pelmora1st: [['solo.example.io']], Pelmora2nd: [['p.example.net']], Pelmora3rd: [['q.example.net']] },
      { columns: ['Pelmora2nd', 'Pelmora3rd'], rows: [['p.example.net', 'p.example.net'], ['q.example.net', 'q.example.net']] }],
    ['spaces around names and empty parts', { Pelmora1st: [[' a.example.com ,, ']], Pelmora2nd: [['b.example.com']] },
      { columns: ['Pelmora1st', 'Pelmora2nd'], rows: [['a.example.com', 'a.example.com'], ['b.example.com', 'b.example.com']] }],
    ['no names', { Pelmora1st: [], Pelmora2nd: [['', true]] }, { columns: [], rows: [] }]
  ];
  for (const [what, lists, expected] of cases) {
    assert.deepEqual(table(findConflicts(POLICIES, documentOf(lists))), expected, what);
  }
});

test('only the policies named take part, in the order given', () => {
  const data = documentOf({ Pelmora1st: [['a.example.com']], Other: [['b.example.com']], Pelmora2nd: [['c.example.com']] });
  assert.deepEqual(findConflicts(['Pelmora2nd', 'Pelmora1st'], data).policies, ['Pelmora2nd', 'Pelmora1st']);
});

test('the quick check finds what the pairwise comparison finds', () => {
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const name = () => ['', 'www.', 'a.b.'][random(3)] + `r${random(40)}.` + ['com', 'net', 'COM'][random(3)];
  for (let round = 0; round < 50; round++) {
    const lists = {};
    for (const policy of [...POLICIES, 'Extra']) {
      lists[policy] = Array.from({ length: random(4) }, () => [Array.from({ length: 1 + random(6) }, name).join(','), random(4) > 0]);
    }
    const data = documentOf(lists);
    const names = [...POLICIES, 'Extra'];
    assert.deepEqual(table(findConflicts(names, data)), table(pairwise(names, data)), JSON.stringify(lists));
  }
});
