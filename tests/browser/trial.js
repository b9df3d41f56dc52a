// Trial of kel connect's shells as a person meets them: xterm.js in headless Chromium, talking
// through the loopback relay to a real `kel connect`. Each check prints PASS or FAIL with what
// the page's terminal buffer showed; screenshots go to $SHOTS for a person to look at.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { startRelay } = require('./relay');

const KEL = process.env.KEL || '/work/main/build-release/kel';
const SHOTS = process.env.SHOTS || '/tmp/browser-trial/shots';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const results = [];
function check(name, ok, evidence) {
  results.push(ok);
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}`);
  for (const line of [].concat(evidence)) console.log(`    ${line}`);
}
const show = (rows) => rows.map((r, i) => `${String(i + 1).padStart(3)}|${r}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const chunks = (text, width) => text.match(new RegExp(`.{1,${width}}`, 'g'));

// The visible rows of the page's terminal, right-trimmed.
function screen(page) {
  return page.evaluate(() => {
    const { term } = window.kelPage;
    const b = term.buffer.active;
    const rows = [];
    for (let y = 0; y < term.rows; y++) rows.push(b.getLine(b.viewportY + y).translateToString(true));
    return rows;
  });
}

// Rows of the active buffer by absolute index (scrollback included).
function lines(page, from, count) {
  return page.evaluate(
    ([from, count]) => {
      const b = window.kelPage.term.buffer.active;
      const out = [];
      for (let y = from; y < from + count; y++) out.push(b.getLine(y)?.translateToString(true) ?? '');
      return out;
    },
    [from, count],
  );
}

function cursor(page) {
  return page.evaluate(() => {
    const b = window.kelPage.term.buffer.active;
    const line = b.getLine(b.baseY + b.cursorY).translateToString(false);
    return { line: b.baseY + b.cursorY, x: b.cursorX, before: line.slice(0, b.cursorX), buffer: b.type };
  });
}

// Reads until `test` holds or time runs out, and returns the last reading either way, so
// that a failure still has evidence to print.
async function waitFor(read, test, ms = 5000) {
  const end = Date.now() + ms;
  let value = await read();
  while (!test(value) && Date.now() < end) {
    await sleep(50);
    value = await read();
  }
  return value;
}

const waitScreen = (page, test, ms) => waitFor(() => screen(page), test, ms);
const waitPrompt = (page, ms) => waitFor(() => cursor(page), (c) => /[#$] $/.test(c.before), ms);

const shot = (page, name) => page.screenshot({ path: path.join(SHOTS, `${name}.png`) });

// The window size whose fitted terminal is cols x rows, found on a page that starts no shell:
// fit's own proposal is asked for every pixel width and height, and the middle of the
// matching range is taken so that rounding cannot tip it.
async function viewportFor(page, cols, rows) {
  return page.evaluate(
    ([cols, rows]) => {
      const box = document.getElementById('terminal');
      const propose = (w, h) => {
        Object.assign(box.style, { right: 'auto', bottom: 'auto', width: `${w}px`, height: `${h}px` });
        return window.kelPage.fit.proposeDimensions();
      };
      const middle = (want, key, at) => {
        const hits = [];
        for (let px = 50; px < 4000; px++) if (at(px)?.[key] === want) hits.push(px);
        return hits[Math.floor(hits.length / 2)];
      };
      const width = middle(cols, 'cols', (px) => propose(px, 600));
      const height = middle(rows, 'rows', (px) => propose(600, px));
      box.removeAttribute('style');
      return { width, height };
    },
    [cols, rows],
  );
}

async function resizeTo(page, size, cols, rows) {
  await page.setViewportSize(size);
  await page.waitForFunction(([c, r]) => kelPage.term.cols === c && kelPage.term.rows === r, [cols, rows], {
    timeout: 5000,
  });
}

function startKel(relay, home) {
  const env = { ...process.env, HOME: home };
  for (const name of ['HTTP_PROXY', 'http_proxy', 'HTTPS_PROXY', 'https_proxy', 'ALL_PROXY', 'all_proxy']) delete env[name];
  const kel = spawn(KEL, ['connect', relay.agentURL, '--token', 'trial', '--name', 'browser-trial', '--foreground'], {
    cwd: home,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  kel.output = '';
  kel.stdout.on('data', (d) => (kel.output += d));
  kel.stderr.on('data', (d) => (kel.output += d));
  return kel;
}

async function main() {
  fs.mkdirSync(SHOTS, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-browser-home-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-browser-profile-'));

  // A ruler line: every tenth character is the tens digit of its column.
  const long = Array.from({ length: 200 }, (_, i) => ((i + 1) % 10 === 0 ? String(((i + 1) / 10) % 10) : '.')).join('');
  const numbered = Array.from({ length: 999 }, (_, i) => `line ${String(i + 2).padStart(4, '0')}`);
  fs.writeFileSync(path.join(home, 'lines.txt'), [long, ...numbered].join('\n') + '\n');

  const relay = await startRelay();
  const kel = startKel(relay, home);
  let context;
  try {
    const handshake = await Promise.race([relay.agentReady, sleep(20000).then(() => null)]);
    if (!handshake) throw new Error(`kel did not identify itself within 20 s; its output:\n${kel.output}`);
    console.log(`kel ${KEL} connected as "${handshake.name}" to ${relay.agentURL}`);

    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
      viewport: { width: 1280, height: 800 },
    });
    const measure = await context.newPage();
    await measure.goto(`${relay.url}/?connect=0`);
    const big = await viewportFor(measure, 120, 40);
    const small = await viewportFor(measure, 100, 30);
    await measure.close();
    console.log(`window for 120x40: ${big.width}x${big.height}px, for 100x30: ${small.width}x${small.height}px`);

    const page = await context.newPage();
    await page.setViewportSize(big);
    await page.goto(`${relay.url}/?session=trial-1`);
    await waitPrompt(page, 10000);

    // 1. The shell starts at the page's size.
    const start = relay.frames.find((f) => f.frame.type === 'terminal_start')?.frame;
    await page.keyboard.type('stty size');
    await page.keyboard.press('Enter');
    let rows = await waitScreen(page, (r) => r.includes('40 120') || r.some((l) => /^\d+ \d+$/.test(l)));
    await shot(page, '1-stty-size');
    check('1. stty size in a 120x40 page prints "40 120"', rows.includes('40 120') && start?.cols === 120 && start?.rows === 40, [
      `terminal_start sent: ${JSON.stringify(start)}`,
      ...show(rows.filter((l) => l)),
    ]);

    // 2. vim fills the page, and redraws at the new size after a resize.
    await page.keyboard.type('vim lines.txt');
    await page.keyboard.press('Enter');
    await waitScreen(page, (r) => r[1] === 'line 0002');
    await page.keyboard.type(':set nowrap');
    await page.keyboard.press('Enter');
    const ruler = (r, cols) => r.length && r[r.length - 1].indexOf('1,1') === cols - 18 && /1,1 +Top$/.test(r[r.length - 1]);
    const vimAt = (cols, lines) => (r) =>
      r.length === lines && r[0] === long.slice(0, cols) && r[lines - 2] === `line ${String(lines - 1).padStart(4, '0')}` && ruler(r, cols);
    rows = await waitScreen(page, vimAt(120, 40));
    await shot(page, '2a-vim-120x40');
    check('2a. vim fills 120x40: 120 columns of the long line, file to row 39, ruler on row 40', vimAt(120, 40)(rows), [
      `row 1 length ${rows[0].length}, expected 120`,
      `ruler "1,1" at column ${rows[39]?.indexOf('1,1') + 1}, expected ${120 - 18 + 1}`,
      ...show(rows).filter((_, i) => i < 3 || i > 36),
    ]);

    await resizeTo(page, small, 100, 30);
    rows = await waitScreen(page, vimAt(100, 30));
    const resize = relay.frames.filter((f) => f.frame.type === 'terminal_resize').map((f) => JSON.stringify(f.frame));
    await shot(page, '2b-vim-100x30');
    const redrawn = vimAt(100, 30)(rows);
    await page.keyboard.type(':echo &columns &lines');
    await page.keyboard.press('Enter');
    // The ruler stays on the command line beside the message.
    const echoedSize = (r) => r.length === 30 && r[29].startsWith('100 30 ');
    const echoed = await waitScreen(page, echoedSize);
    await shot(page, '2b-vim-echo-size');
    check('2b. after a resize to 100x30 vim redraws: 100 columns, ruler on row 30, &columns &lines = "100 30"',
      redrawn && echoedSize(echoed), [
        `terminal_resize sent: ${resize.join(' ') || 'none'}`,
        `row 1 length ${rows[0].length}, expected 100; last row after :echo: ${JSON.stringify(echoed[echoed.length - 1])}`,
        ...show(rows).filter((_, i) => i < 2 || i > 26),
      ]);
    await page.keyboard.type(':q');
    await page.keyboard.press('Enter');
    const afterVim = await waitPrompt(page);
    check('2c. :q leaves vim for the shell prompt', afterVim.buffer === 'normal' && /[#$] $/.test(afterVim.before), [
      `buffer ${afterVim.buffer}, cursor row text ${JSON.stringify(afterVim.before)}`,
    ]);

    // 3. A long command line edited in bash's line editor wraps on the right rows.
    await resizeTo(page, big, 120, 40);
    await page.keyboard.type('clear');
    await page.keyboard.press('Enter');
    await waitScreen(page, (r) => /[#$]$/.test(r[0]) && !r[1]);
    const prompt = await waitPrompt(page);
    const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
    const arg = Array.from({ length: 195 }, (_, i) => alphabet[i % alphabet.length]).join('');
    const typed = `echo ${arg}`;
    await page.keyboard.type(typed);
    const typedRows = chunks(prompt.before + typed, 120);
    let got = await waitFor(() => lines(page, prompt.line, typedRows.length), (l) => l.join('\n') === typedRows.join('\n'));
    await shot(page, '3a-long-line-typed');
    check('3a. a 200-character command wraps at column 120 as typed', got.join('\n') === typedRows.join('\n'), show(got));

    await page.keyboard.press('Control+A');
    for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.type('X');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    const edited = `${typed.slice(0, 7)}X${typed.slice(7)}`;
    const expected = [...chunks(prompt.before + edited, 120), ...chunks(edited.slice(5), 120)];
    await waitPrompt(page);
    await sleep(300);
    got = await lines(page, prompt.line, expected.length + 1);
    await shot(page, '3b-long-line-edited');
    const sameRows = got.slice(0, expected.length).join('\n') === expected.join('\n');
    const nextPrompt = got[expected.length].trimEnd() === prompt.before.trimEnd();
    check('3b. edited with Ctrl-A, Right x7, "X", End, Enter: echoed text and every row as expected', sameRows && nextPrompt, [
      ...show(got),
      ...(sameRows ? [] : ['expected:', ...show(expected)]),
      `row after the output ${nextPrompt ? 'is' : 'is not'} the next prompt`,
    ]);

    // 4. The shell's exit status reaches the page after its last output.
    await page.keyboard.type('exit 3');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => kelPage.exitCode !== null, null, { timeout: 10000 }).catch(() => {});
    await sleep(500); // anything sent after the exit frame would arrive meanwhile
    const received = await page.evaluate(() => kelPage.received.map((f) => ({ type: f.type, data: f.data, exit_code: f.exit_code })));
    rows = await screen(page);
    await shot(page, '4-exit');
    const exits = received.filter((f) => f.type === 'terminal_exit');
    const last = received[received.length - 1];
    const shown = rows.includes('[shell exited with 3]');
    check('4. exit 3 gives one terminal_exit with exit_code 3, last of all frames, shown on the page',
      exits.length === 1 && last?.type === 'terminal_exit' && last.exit_code === 3 && shown, [
        'last frames received:',
        ...received.slice(-4).map((f) => `  ${JSON.stringify(f)}`),
        ...show(rows.filter((l) => l).slice(-3)),
      ]);
  } catch (err) {
    check('trial ran to the end', false, String(err.stack || err));
  } finally {
    await context?.close();
    kel.kill('SIGTERM');
    await relay.close();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }

  const failed = results.filter((ok) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  console.log(`screenshots in ${SHOTS}`);
  process.exitCode = failed ? 1 : 0;
}

main();
