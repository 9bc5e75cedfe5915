// Properties of the panel's rules (public/rules.mjs) over generated texts: a small fuzz loop
// with a fixed seed, as long as FUZZ_SECONDS says in all (10 s by default; scripts/fuzz.sh --long runs
// it for minutes). A failure names the seed and the input, so that it can be kept as a table case.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Utils, newRootsOfList, findConflicts } from '../../../public/rules.mjs';
import { pairwise } from './pairwise.mjs';

// The time of the whole file, shared by its four properties.
const SECONDS = Number(process.env.FUZZ_SECONDS ?? 10) / 4;
const SEED = Number(process.env.FUZZ_SEED ?? 1);

// A small generator of 32-bit values (mulberry32): the same seed gives the same inputs.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % n);
  };
}

// Pieces that real lists and typing are made of: names, zones of several scripts, separators,
// list syntax, byte order marks, line ends, white space of other kinds and stray symbols.
const PIECES = [
  'a', 'b', 'x1', 'www', 'mail', 'example', 'google', 'пример', 'рф', 'xn--p1ai', 'xn--e1afmkfd',
  '中国', 'com', 'net', 'COM', 'io', 'org', 'ru', '.', '.', '.', '..', ',', ', ', ',,', ' ', '\t',
  '\n', '\r\n', '\r', '\uFEFF', '\u00A0', '\u200B', '||', '^', '^$third-party', '*.', '#', '!',
  ';', '//', ':', '-', '_', '0.0.0.0 ', '127.0.0.1\t', '@@', '/', '%', '😀', 'é', 'e\u0301',
];

function text(random) {
  const parts = [];
  const count = random(4) === 0 ? 200 + random(2000) : random(30);
  for (let i = 0; i < count; i++) parts.push(PIECES[random(PIECES.length)]);
  return parts.join('');
}

function forEachInput(name, check) {
  const random = generator(SEED);
  const until = Date.now() + SECONDS * 1000;
  let runs = 0;
  while (Date.now() < until) {
    const input = text(random);
    try {
      check(input, random);
    } catch (error) {
      error.message = `${name}, seed ${SEED}, run ${runs}, input ${JSON.stringify(input)}: ${error.message}`;
      throw error;
    }
    runs++;
  }
  return runs;
}

test('name cleaning: stable, no blanks, each name accepted again alone', () => {
  forEachInput('sanitizeInput', (input) => {
    const stored = Utils.sanitizeInput(input);
    assert.equal(Utils.sanitizeInput(stored), stored, 'cleaning twice changes the names');
    assert.equal(Utils.sanitizeInput(input, true), stored.split(',').join(', '), 'display form');
    assert.doesNotMatch(stored, /\s/u);
    for (const name of stored === '' ? [] : stored.split(',')) {
      assert.notEqual(name, '');
      assert.equal(Utils.sanitizeInput(name), name, `"${name}" alone is not kept`);
    }
  });
});

test('root domains: the quick way agrees with the general one; a kept name\'s root is its own root', () => {
  forEachInput('getRootDomain', (input) => {
    for (const name of [input, ...input.split(/[,\n]/)]) {
      // A blank in front keeps the name off the quick way and is trimmed by the general one.
      assert.equal(Utils.getRootDomain(' ' + name), Utils.getRootDomain(name));
    }
    // The names that the panel keeps: a root is its own root.
    for (const name of Utils.splitNames(Utils.sanitizeInput(input))) {
      const root = Utils.getRootDomain(name);
      assert.equal(Utils.getRootDomain(root), root);
    }
  });
});

test('imported lists: new roots are distinct, unknown before, and the same whatever the line ends', () => {
  forEachInput('newRootsOfList', (input) => {
    const known = new Set(['example.com']);
    const roots = newRootsOfList(input, known);
    assert.equal(new Set(roots).size, roots.length);
    assert.ok(!roots.includes('example.com'));
    for (const root of roots) assert.ok(known.has(root));
    const plain = input.replace(/\r\n/g, '\n');
    assert.deepEqual(newRootsOfList(plain.replace(/\n/g, '\r\n'), new Set(['example.com'])),
      newRootsOfList(plain, new Set(['example.com'])));
    assert.deepEqual(newRootsOfList('\uFEFF' + input, new Set(['example.com'])), roots);
  });
});

test('conflict check: the same as comparing every pair of names', () => {
  const policies = ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd', 'Extra'];
  forEachInput('findConflicts', (input, random) => {
    const names = input.split(/[,\n]/).filter((name) => name.trim() !== '');
    const data = {};
    for (const policy of policies) {
      data[policy] = Array.from({ length: random(4) }, () => ({
        domains: Array.from({ length: 1 + random(5) }, () => names.length ? names[random(names.length)] : '').join(','),
        active: random(4) > 0,
        description: '',
      }));
    }
    const found = findConflicts(policies, data);
    const expected = pairwise(policies, data);
    assert.deepEqual(found.policies, expected.policies);
    assert.deepEqual(found.names, expected.names);
    for (const name of found.names) assert.deepEqual([...found.links.get(name)].sort(), [...expected.links.get(name)].sort());
  });
});
