#!/usr/bin/env node
// The real program in xterm.js with its image addon, in headless Chromium:
// the program runs in a pseudo-terminal whose output the page's terminal
// shows and whose input is the terminal's onData (keys and the terminal's
// own replies). The answers are typed as key events, the orbit on the
// screenshot is compared pixel by pixel with the one computed here, then a
// key must end the program with status 0 and the terminal's modes as before.
//
// Usage: node run.js KRINGELBOLD stable|beta
// Exits 77 (skipped) when Chromium is not installed, or when it does not
// start; under CI=true the latter fails.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { pathToFileURL } = require('url');

const SKIP = 77;
// How long the picture may take to show, and to go after the key, however
// loaded the machine: the checks end as soon as it is right.
const PICTURE_TIMEOUT_MS = 20000;
const GONE_TIMEOUT_MS = 10000;
const BLUE = [0, 0, 170];
const COLUMNS = 80;
const ROWS = 24;
const PROMPTS = ['Erster Parameter (a):', 'Zweiter Parameter (b):', 'Startwert x:', 'Startwert y:',
                 'x-Untergrenze:', 'x-Obergrenze:', 'y-Untergrenze:', 'y-Obergrenze:'];
// The spiral settles on its fixed point long before this many passes.
const SPIRAL_RUN = 200000;

// An orbit of the tests' shared list, by name: its eight answers as typed.
function orbitAnswers(name) {
  for (const line of fs.readFileSync(path.join(__dirname, '..', 'orbits.txt'), 'utf8').split('\n')) {
    const words = line.split('#')[0].trim().split(/\s+/);
    if (words[0] === name) return words.slice(1, 9);
  }
  throw new Error(`no orbit ${name} in tests/orbits.txt`);
}

// The pixels the first `passes` passes of the orbit set on a surface, as
// "l,m" keys, from the reference orbit program (its PBM output).
function referencePixels(answers, width, height, passes) {
  const program = process.env.KRINGELBOLD_REFERENCE ||
    path.join(__dirname, '..', '..', 'build', 'test', 'tests', 'reference_orbit');
  const data = execFileSync(program, [...answers, `${width}x${height}`, String(passes)]);
  const header = /^P4\n(?:#[^\n]*\n)*(\d+) (\d+)\n/.exec(data.toString('latin1'));
  if (!header || Number(header[1]) !== width || Number(header[2]) !== height)
    throw new Error(`the reference program's answer is not a ${width}x${height} PBM`);
  const row = Math.ceil(width / 8), start = header[0].length;
  const pixels = new Set();
  for (let m = 0; m < height; m++)
    for (let l = 0; l < width; l++)
      if (data[start + m * row + (l >> 3)] & (0x80 >> (l & 7))) pixels.add(`${l},${m}`);
  return pixels;
}

function log(...parts) {
  console.log(...parts);
}

// Control characters made visible: ESC as \e, others as \xNN.
function escaped(text) {
  return text.replace(/[\x00-\x1f\x7f]/g, (c) =>
    c === '\x1b' ? '\\e' : '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));
}

// A PNG as Chromium writes it (8 bits, RGB or RGBA, not interlaced).
function decodePng(data) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6))
        throw new Error(`unexpected PNG format ${body[8]}/${body[9]}/${body[12]}`);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      line[i] = (line[i] + add) & 255;
    }
    for (let x = 0; x < width; x++)
      for (let c = 0; c < 3; c++) out[(y * width + x) * 3 + c] = line[x * channels + c];
    previous = line;
  }
  return { width, height, pixel: (x, y) => [...out.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

function near(colour, target, tolerance = 3) {
  return colour.every((v, i) => Math.abs(v - target[i]) <= tolerance);
}

// The blue pixels of the rectangle, as "x,y" keys in screenshot coordinates.
function bluePixels(shot, rect) {
  const blue = new Set();
  for (let y = rect.top; y < rect.bottom; y++)
    for (let x = rect.left; x < rect.right; x++)
      if (near(shot.pixel(x, y), BLUE)) blue.add(`${x},${y}`);
  return blue;
}

function keyPair(key) {
  return key.split(',').map(Number);
}

// Colours of the rectangle's pixels that are not in `skip`, most frequent first.
function colourCounts(shot, rect, skip) {
  const counts = new Map();
  for (let y = rect.top; y < rect.bottom; y++) {
    for (let x = rect.left; x < rect.right; x++) {
      if (skip.has(`${x},${y}`)) continue;
      const key = shot.pixel(x, y).join(',');
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  return [...counts.entries()].sort((p, q) => q[1] - p[1]);
}

// How many pictures the program sent in each protocol, from what it wrote:
// kitty graphics commands that transmit or place an image (a query or a
// delete is none; a chunk after m=1 belongs to the command before it), and
// sixel images.
function picturesSent(written) {
  let kitty = 0, continued = false;
  for (const [, keys] of written.matchAll(/\x1b_G([^;\x1b]*)/g)) {
    const key = (name) => keys.split(',').find((k) => k.startsWith(`${name}=`))?.slice(name.length + 1);
    if (!continued && 'Ttpf'.includes(key('a') ?? 't')) kitty++;
    continued = key('m') === '1';
  }
  const sixel = (written.match(/\x1bP[0-9;]*q/g) || []).length;
  return { kitty, sixel };
}

// The protocol each variant is there to cover.
const PROTOCOL = { stable: 'sixel', beta: 'kitty' };

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

async function main() {
  const [binaryArg, variant] = process.argv.slice(2);
  if (!binaryArg || !['stable', 'beta'].includes(variant)) {
    console.error('usage: node run.js KRINGELBOLD stable|beta');
    return 2;
  }
  const binary = path.resolve(binaryArg);
  const chromium = findOnPath('chromium');
  if (!chromium) {
    log('SKIP: chromium is not installed');
    return SKIP;
  }
  let puppeteer, pty;
  try {
    puppeteer = require('puppeteer-core');
    pty = require('node-pty');
  } catch (e) {
    log(`FAIL: the test's packages are missing (npm ci in ${__dirname}): ${e.message}`);
    return 1;
  }

  // A folder of its own: other runs of this test may share the machine.
  const out = fs.mkdtempSync(path.join(os.tmpdir(), `kringelbold-xtermjs-${variant}-`));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kringelbold-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');

  let browser;
  let term = null;
  // Whatever hangs, the test ends and leaves nothing running; its own
  // waits (the browser's start, the picture, its going) all fit inside.
  const watchdog = setTimeout(() => {
    log(`FAIL ${variant}: the test took more than 150 s`);
    if (term) term.kill();
    if (browser) browser.process()?.kill('SIGKILL');
    process.exit(1);
  }, 150000);
  watchdog.unref();
  try {
    browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true,
                                       args, timeout: 30000, defaultViewport: null });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    const why = `chromium does not start: ${e.message.split('\n')[0]}`;
    // Under CI everything is installed: a browser that does not come up is a fault.
    if ((process.env.CI || '').toLowerCase() === 'true') {
      log(`FAIL ${variant}: ${why} (under CI a terminal that is installed must come up)`);
      return 1;
    }
    log(`SKIP: ${why}`);
    return SKIP;
  }

  const failures = [];
  const fail = (text) => failures.push(text);
  // Keys typed here never start with ESC; the terminal's replies always do.
  const replies = [];
  // When the first DA1 query came from the pty and when the terminal's
  // answer went back: the program waits a second for it, then draws cells.
  const firstRound = { asked: null, answered: null };
  let fromProgram = '';
  const output = fs.openSync(path.join(out, 'output.bin'), 'w');
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 640, deviceScaleFactor: 1 });
    page.on('pageerror', (e) => fail(`page error: ${e.message}`));
    await page.exposeFunction('toPty', (data, binaryData) => {
      if (data.startsWith('\x1b')) replies.push(data);
      if (firstRound.asked !== null && firstRound.answered === null && /^\x1b\[\?[\d;]*c$/.test(data))
        firstRound.answered = Date.now();
      if (term) term.write(binaryData ? Buffer.from(data, 'latin1') : data);
    });
    await page.goto(pathToFileURL(path.join(__dirname, 'page.html')).href + '?' + variant);
    await page.waitForFunction(() => window.term && window.geometry, { timeout: 10000 });
    const geometry = await page.evaluate(() => window.geometry());
    const packages = { stable: ['@xterm/xterm', '@xterm/addon-image'], beta: ['xterm-beta', 'addon-image-beta'] };
    const versions = packages[variant].map((p) => require(`./node_modules/${p}/package.json`).version);
    log(`${variant}: xterm.js ${versions[0]}, image addon ${versions[1]}; ` +
        `cell ${geometry.cell.width}x${geometry.cell.height}, text area ${geometry.canvas.width}x${geometry.canvas.height} ` +
        `at +${geometry.screen.x}+${geometry.screen.y}`);
    if (!Number.isInteger(geometry.cell.width) || !Number.isInteger(geometry.cell.height))
      throw new Error(`the cell is ${geometry.cell.width}x${geometry.cell.height} px, not whole pixels: ` +
                      'the image addon would resample every picture (is the font DejaVu Sans Mono?)');

    const answers = orbitAnswers('spiral');
    const rect = {
      left: Math.ceil(geometry.screen.x), top: Math.ceil(geometry.screen.y),
      right: Math.floor(geometry.screen.x + geometry.screen.width),
      bottom: Math.floor(geometry.screen.y + geometry.screen.height),
    };

    // The orbit's pixels, computed before the program starts: while it runs
    // this process passes the detection's queries and answers on, and a
    // child process waited for then would hold them up. The surface is the
    // variant's protocol's: all rows for kitty graphics; for sixel the last
    // row is left empty, since an image there would scroll.
    const surfaceRows = PROTOCOL[variant] === 'kitty' ? ROWS : ROWS - 1;
    const surface = { width: COLUMNS * geometry.cell.width, height: surfaceRows * geometry.cell.height };
    const want = new Set([...referencePixels(answers, surface.width, surface.height, SPIRAL_RUN)]
      .map((k) => {
        const [l, m] = keyPair(k);
        return `${l + rect.left},${m + rect.top}`;
      }));
    const exact = (blue) => blue.size === want.size && [...want].every((k) => blue.has(k));

    // Pty output goes to the page in order, one write in flight at a time.
    let pending = [];
    let inFlight = null;
    const pump = () => {
      if (inFlight || pending.length === 0) return;
      const chunk = Buffer.concat(pending);
      pending = [];
      inFlight = page.evaluate((b) => window.feed(b), chunk.toString('base64'))
        .catch((e) => fail(`feeding the terminal: ${e.message}`))
        .finally(() => {
          inFlight = null;
          pump();
        });
    };

    term = pty.spawn(path.join(__dirname, 'wrap.sh'), [binary, out], {
      name: 'xterm-256color', cols: COLUMNS, rows: ROWS, cwd: out, encoding: null,
      env: { ...process.env, TERM: 'xterm-256color' },
    });
    // The pty's pixel size is the terminal's text area, as a browser terminal sets it.
    term.resize(COLUMNS, ROWS, { width: Math.round(geometry.canvas.width),
                                 height: Math.round(geometry.canvas.height) });
    term.onData((data) => {
      fs.writeSync(output, data);
      if (firstRound.asked === null && data.includes('\x1b[c')) firstRound.asked = Date.now();
      fromProgram += Buffer.from(data).toString('latin1');
      pending.push(Buffer.from(data));
      pump();
    });
    let exited = null;
    term.onExit((e) => {
      exited = e;
    });

    const screenText = () => page.evaluate(() => window.screenText());
    for (const [i, prompt] of PROMPTS.entries()) {
      const answer = answers[i];
      await waitFor(async () => (await screenText()).includes(prompt), 10000, `the prompt "${prompt}"`);
      await page.keyboard.type(answer);
      await page.keyboard.press('Enter');
    }

    const screenshot = async (name) => {
      const file = path.join(out, name);
      await page.screenshot({ path: file, type: 'png' });
      return { file, data: fs.readFileSync(file) };
    };

    // Comparing screenshots keeps this process busy, and it passes the
    // terminal's answers on: only once the detection is over (the program
    // draws, in pixels or in cells) does that start.
    const shown = Date.now();
    await waitFor(() => {
      const asked = fromProgram.indexOf('\x1b[c');
      const after = asked < 0 ? '' : fromProgram.slice(asked);
      const sent = picturesSent(after);
      return exited || sent.kitty + sent.sixel > 0 || after.includes('\x1b[2J');
    }, PICTURE_TIMEOUT_MS, 'the program to draw').catch((e) => fail(e.message));
    // Then screenshots until the orbit is there, or the time is up.
    let shot, picture, blue, previous = null;
    for (;;) {
      shot = await screenshot('graphics.png');
      if (previous === null || !shot.data.equals(previous)) {
        picture = decodePng(shot.data);
        blue = bluePixels(picture, rect);
      }
      previous = shot.data;
      if (exact(blue) || Date.now() - shown > PICTURE_TIMEOUT_MS) break;
      await sleep(100);
    }
    log(`${variant}: screenshot ${shot.file}, ${exact(blue) ? 'the orbit' : 'not the orbit'} ` +
        `after ${((Date.now() - shown) / 1000).toFixed(1)} s`);
    const missing = [...want].filter((k) => !blue.has(k));
    const extra = [...blue].filter((k) => !want.has(k));
    if (missing.length || extra.length)
      fail(`the blue pixels are not the orbit's on the ${surface.width}x${surface.height} surface ` +
           `at +${rect.left}+${rect.top}: ${want.size} expected, ${blue.size} blue; ` +
           `${missing.length} missing (${missing.slice(0, 8).join(' ')}), ` +
           `${extra.length} extra (${extra.slice(0, 8).join(' ')})`);
    else
      log(`${variant}: exact: the ${want.size} pixels of the orbit on the ` +
          `${surface.width}x${surface.height} surface at +${rect.left}+${rect.top}`);
    const orbitKeys = new Set([...want, ...blue]);
    const colours = colourCounts(picture, rect, orbitKeys);
    if (colours.length !== 1)
      fail(`the background has ${colours.length} colours: ` +
           colours.slice(0, 6).map(([c, n]) => `rgb(${c}) x${n}`).join(', '));
    else
      log(`${variant}: background rgb(${colours[0][0]}) everywhere else`);

    await page.keyboard.press('KeyQ');
    await waitFor(() => fs.existsSync(path.join(out, 'done')) || exited, 10000,
                  'the program to end after the key').catch((e) => fail(e.message));
    // Screenshots until the text screen is back and blank (one colour but
    // for the cursor's cell), or the time is up.
    const ended = Date.now();
    let afterShot, textScreen, blueAfter, left;
    for (;;) {
      afterShot = await screenshot('after.png');
      const after = decodePng(afterShot.data);
      blueAfter = bluePixels(after, rect);
      textScreen = await page.evaluate(() => ({
        buffer: term.buffer.active.type, x: term.buffer.active.cursorX, y: term.buffer.active.cursorY,
      }));
      const cursorCell = new Set();
      for (let y = 0; y < geometry.cell.height; y++)
        for (let x = 0; x < geometry.cell.width; x++)
          cursorCell.add(`${rect.left + textScreen.x * geometry.cell.width + x},` +
                         `${rect.top + textScreen.y * geometry.cell.height + y}`);
      left = colourCounts(after, rect, cursorCell);
      const back = blueAfter.size === 0 && textScreen.buffer === 'normal' && left.length === 1;
      if (back || Date.now() - ended > GONE_TIMEOUT_MS) break;
      await sleep(100);
    }
    log(`${variant}: after the key ${afterShot.file}, ${((Date.now() - ended) / 1000).toFixed(1)} s ` +
        'after the end');
    if (blueAfter.size > 0) fail(`${blueAfter.size} blue pixels are still shown after the key`);
    if (textScreen.buffer !== 'normal') fail(`the terminal is still on its ${textScreen.buffer} screen`);
    if (left.length !== 1)
      fail(`after the key the screen is not blank: ` +
           left.slice(0, 6).map(([c, n]) => `rgb(${c}) x${n}`).join(', '));
    const read = (name) => {
      try {
        return fs.readFileSync(path.join(out, name), 'utf8');
      } catch {
        return null;
      }
    };
    const status = read('status');
    if (status === null || status.trim() !== '0') fail(`exit status ${status === null ? 'none' : status.trim()}`);
    const sent = picturesSent(fs.readFileSync(path.join(out, 'output.bin'), 'latin1'));
    const other = PROTOCOL[variant] === 'kitty' ? 'sixel' : 'kitty';
    log(`${variant}: pictures sent: ${sent.kitty} kitty graphics, ${sent.sixel} sixel`);
    const answeredAfter = firstRound.answered === null ? null : firstRound.answered - firstRound.asked;
    log(`${variant}: the first DA1 query answered ` +
        `${answeredAfter === null ? 'never' : `${answeredAfter} ms after it came`}`);
    if (sent[PROTOCOL[variant]] === 0 || sent[other] !== 0)
      fail(`the pictures were not sent as ${PROTOCOL[variant]} alone: ${sent.kitty} kitty graphics ` +
           `commands, ${sent.sixel} sixel images` +
           (answeredAfter === null || answeredAfter > 1000
             ? ' (the terminal answered the detection too late: is the machine overloaded?)' : ''));
    const before = read('stty-before'), afterModes = read('stty-after');
    if (before !== null && !before.includes(`rows ${ROWS}; columns ${COLUMNS};`))
      fail(`the pty is not ${COLUMNS}x${ROWS}: ${before.split('\n')[0]}`);
    if (before !== null && !before.includes('min = 5; time = 3;'))
      fail(`the modes at the start were not set: ${before.split('\n').slice(0, 4).join(' ')}`);
    if (before === null || afterModes === null || before !== afterModes)
      fail(`stty -a differs after the run:\n${before}\n---\n${afterModes}`);

  } catch (e) {
    fail(e.message);
  } finally {
    fs.closeSync(output);
    // What the program asked and what the terminal answered, for the record.
    const written = fs.readFileSync(path.join(out, 'output.bin'), 'latin1');
    const da1 = written.indexOf('\x1b[c');
    const asked = da1 < 0 ? '' : written.slice(Math.max(0, written.lastIndexOf('\x1b[?1049h', da1)), da1 + 3);
    const lines = [`queries: ${escaped(asked)}`,
                   ...replies.map((r) => `reply: ${escaped(r)}`)];
    fs.writeFileSync(path.join(out, 'replies.txt'), lines.join('\n') + '\n');
    log(`${variant}: queries and replies (${path.join(out, 'replies.txt')}):`);
    for (const line of lines) log(`  ${line}`);
    if (term) {
      try {
        term.kill();
      } catch {
        // already gone
      }
    }
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const f of failures) log(`FAIL ${variant}: ${f}`);
  if (failures.length === 0) log(`ok ${variant}`);
  return failures.length ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
