// The conflict check as it is defined, without any shortcut: the reference that the quick check
// of public/rules.mjs is compared with.
import { Utils } from '../../../public/rules.mjs';

// What the check stands for: every active name of each policy compared with every active name
// of each later one.
export function pairwise(policyNames, data) {
  const active = policyNames.map((policy) => [policy, [...new Set((data[policy] ?? [])
    .filter((entry) => entry.active === true).flatMap((entry) => Utils.splitNames(entry.domains)))]]);
  const involved = [];
  const links = new Map();
  for (let i = 0; i < active.length; i++) {
    for (let j = i + 1; j < active.length; j++) {
      const [first, firstNames] = active[i];
      const [second, secondNames] = active[j];
      const found = new Set();
      for (const a of firstNames) {
        for (const b of secondNames) {
          if (Utils.getRootDomain(a) !== Utils.getRootDomain(b)) continue;
          found.add(a);
          found.add(b);
        }
      }
      if (found.size === 0) continue;
      for (const policy of [first, second]) if (!involved.includes(policy)) involved.push(policy);
      for (const name of found) {
        if (!links.has(name)) links.set(name, new Set());
        links.get(name).add(first).add(second);
      }
    }
  }
  return { policies: involved, names: [...links.keys()], links };
}
