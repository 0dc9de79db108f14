// Homes of the worlds for one test file: each is built once, kept as a
// pristine copy, and put back at the same path before every test. The path
// must not change: installation folders, and the ids hashed from them, are
// absolute paths inside the home.
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { prepareHome } from './bridge.mjs';

const run = promisify(execFile);

// `cp -a` keeps modes, links and times exactly, which an executable script
// or a modification-time check in a world relies on.
async function copyTree(from, to) {
  await rm(to, { recursive: true, force: true });
  await run('cp', ['-a', '--', from, to]);
}

class Homes {
  #root;
  #worlds;

  constructor(root, worlds) {
    this.#root = root;
    this.#worlds = worlds;
  }

  get root() { return this.#root; }

  home(world) {
    if (!this.#worlds.includes(world)) throw new Error(`world ${world} was not prepared for this file`);
    return join(this.#root, world, 'home');
  }

  // Puts the pristine copy back; answers the home's path.
  async restore(world) {
    const home = this.home(world);
    await copyTree(join(this.#root, world, 'pristine'), home);
    return home;
  }

  async remove() {
    await rm(this.#root, { recursive: true, force: true });
  }
}

// Two at a time: the runner already runs two files side by side on a
// machine that may have two cores.
const PREPARING_AT_ONCE = 2;

async function prepareHomes(worlds) {
  const root = await mkdtemp(join(tmpdir(), 'lvkw-ui-'));
  const waiting = [...worlds];
  const prepareNext = async () => {
    for (let world = waiting.shift(); world !== undefined; world = waiting.shift()) {
      const home = join(root, world, 'home');
      await mkdir(join(root, world));
      await prepareHome(world, home);
      await copyTree(home, join(root, world, 'pristine'));
    }
  };
  try {
    await Promise.all(Array.from({ length: PREPARING_AT_ONCE }, prepareNext));
  } catch (error) {
    await rm(root, { recursive: true, force: true });
    throw error;
  }
  return new Homes(root, worlds);
}

// The application's settings file inside a home.
const SETTINGS = '.local/share/lv-kestrelwarden/settings.json';

// Changes keys of a home's settings file, the rest kept.
async function editSettings(home, change) {
  const file = join(home, SETTINGS);
  await writeFile(file, JSON.stringify({ ...JSON.parse(await readFile(file, 'utf8')), ...change }));
}

export { prepareHomes, editSettings };
