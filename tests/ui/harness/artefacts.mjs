// What a failed test leaves behind: a screenshot, the page's console and the
// bridge's standard error, in a folder named after the file and the test.
import { mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

function safeName(text) {
  return text.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 100);
}

async function saveArtefacts({ file, test, page, guard, bridgeStderr }) {
  const root = process.env.LVKW_UI_ARTEFACTS ?? join(tmpdir(), 'lvkw-ui-artefacts');
  const dir = join(root, safeName(basename(file)), safeName(test));
  await mkdir(dir, { recursive: true });
  const saved = [];
  if (page && !page.isClosed()) {
    try {
      await page.screenshot({ path: join(dir, 'screenshot.png'), fullPage: true, timeout: 5000 });
      saved.push('screenshot.png');
    } catch (error) {
      await writeFile(join(dir, 'screenshot-failed.txt'), String(error));
    }
  }
  if (guard) {
    await writeFile(join(dir, 'console.txt'), guard.consoleText());
    saved.push('console.txt');
  }
  if (bridgeStderr !== undefined) {
    await writeFile(join(dir, 'bridge-stderr.txt'), bridgeStderr);
    saved.push('bridge-stderr.txt');
  }
  console.error(`artefacts of "${test}": ${dir} (${saved.join(', ')})`);
  return dir;
}

export { saveArtefacts };
