// The first-run wizard on a new home, walked through against the real client, and not shown
// again after a restart; then the scheduler's week painted in the main window, on a clock the
// test sets, pausing the session and setting its limits by the hour.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  killClient,
  launchBrowser,
  startClient,
  stopClient,
  tearDown,
  waitFor,
} from "./support.mjs";

// With VELMORA_SHOTS naming a folder, each wizard page and the week grid are saved there.
const kShots = process.env.VELMORA_SHOTS;
const kPort = 41234;
const kSslPort = 41235;
// a Wednesday, half past ten, by the page's clock
const kWednesday = new Date(2026, 11, 16, 10, 30, 0);

describe("first run", () => {
  const blocked = [];
  let home;
  let userHome;
  let profiles;
  let session = {};
  // every command the page sent, as [name, args]
  let sent = [];

  const command = (name, ...args) =>
    session.page.evaluate(
      ([fn, rest]) => window.velmoraDev.commands[fn](...rest),
      [name, args],
    );
  const shoot = async (name) => {
    if (kShots !== undefined) {
      await mkdir(kShots, { recursive: true });
      // the switches' and steps' transitions run out first
      await session.page.waitForTimeout(300);
      await session.page.screenshot({ path: path.join(kShots, `${name}.png`) });
    }
  };

  const open = async ({ firstRunWizard, clock }) => {
    // what a failed test left running
    await session.context?.close();
    await killClient(session.run);
    const run = await startClient(home, { userHome });
    sent = [];
    const { context, page } = await launchBrowser(
      await mkdtemp(path.join(profiles, "p-")),
      blocked,
      {
        viewport: { width: 1100, height: 700 },
        firstRunWizard,
        socket: (ws) => {
          const server = ws.connectToServer();
          ws.onMessage((message) => {
            const parsed = JSON.parse(message);
            for (const each of parsed.t === "batch" ? parsed.m : [parsed]) {
              if (each.t === "cmd") {
                sent.push([each.name, each.args]);
              }
            }
            server.send(message);
          });
          server.onMessage((message) => ws.send(message));
        },
      },
    );
    if (clock !== undefined) {
      await page.clock.setFixedTime(clock);
    }
    session = { run, context, page };
    await page.goto(run.url);
    await page.locator("#status-info", { hasText: "Downloading:" }).waitFor();
  };

  const close = async () => {
    await session.context.close();
    const result = await stopClient(session.run);
    assert.deepEqual(result, { code: 0, signal: null }, session.run.output);
    session = {};
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), "velmora-home-"));
    userHome = await mkdtemp(path.join(tmpdir(), "velmora-user-"));
    profiles = await mkdtemp(path.join(tmpdir(), "velmora-profiles-"));
    await mkdir(path.join(userHome, "fetched"));
    await mkdir(path.join(userHome, "done"));
  });

  after(() =>
    tearDown({
      context: session.context,
      run: session.run,
      folders: [home, userHome, profiles],
    }),
  );

  test("the wizard opens on a new home and each page reaches the client", async () => {
    await open({ firstRunWizard: true });
    const { page } = session;
    const wizard = page.getByRole("dialog", { name: "First Run Wizard" });
    await wizard.waitFor();
    const next = wizard.getByRole("button", { name: "Next" });
    const atPage = async (number, title) => {
      await wizard.getByText(`Step ${number} of 10`).waitFor();
      assert.equal(await wizard.locator("h3").textContent(), title);
      await shoot(`wizard-${number}`);
    };

    await atPage(1, "Language");
    assert.equal(
      await wizard.getByRole("button", { name: "Back" }).isDisabled(),
      true,
    );
    assert.deepEqual(
      (
        await wizard
          .getByRole("combobox", { name: "Language" })
          .locator("option")
          .allTextContents()
      ).map((text) => text.trim()),
      ["English", "Deutsch"],
    );
    await next.click();

    await atPage(2, "Connection");
    // the boxes show what the client holds; the test's client never runs the services
    for (const [name, getter] of [
      ["DHT", "get_dht"],
      ["LSD", "get_lsd"],
      ["NAT-PMP", "get_nat_pmp"],
      ["UPnP", "get_upnp"],
    ]) {
      const box = wizard.getByRole("checkbox", { name, exact: true });
      assert.equal(
        await box.isChecked(),
        (await command(getter)) === true,
        name,
      );
      await box.uncheck();
    }
    await next.click();
    await atPage(3, "Default BitTorrent Client");
    for (const getter of ["get_dht", "get_lsd", "get_nat_pmp", "get_upnp"]) {
      assert.equal(await command(getter), false, getter);
    }
    await wizard
      .getByRole("checkbox", { name: "Always check default status" })
      .uncheck();
    await next.click();

    await atPage(4, "Deletions");
    assert.ok(
      sent.some(
        ([name, args]) => name === "set_default_client_check" && !args[0],
      ),
    );
    await wizard
      .getByRole("checkbox", { name: "Torrent data", exact: true })
      .uncheck();
    await next.click();

    await atPage(5, "Directories");
    const fetched = path.join(userHome, "fetched");
    const done = path.join(userHome, "done");
    // one folder through the folder chooser, one typed
    await wizard.getByRole("button", { name: "Browse…" }).first().click();
    const chooser = page.getByRole("dialog", { name: "Save To" });
    await chooser.getByRole("textbox", { name: "Folder" }).fill(fetched);
    await chooser.getByRole("button", { name: "Select Folder" }).click();
    const downloads = wizard.getByRole("textbox", { name: "Downloads Folder" });
    assert.equal(await downloads.inputValue(), fetched);
    await wizard
      .getByRole("textbox", { name: "Move Completed Downloads To" })
      .fill(done);
    await shoot("wizard-5");
    await next.click();

    await atPage(6, "Display");
    assert.equal(await command("get_user_download_folder"), fetched);
    assert.equal(await command("get_completed_downloads_folder"), done);
    await wizard.getByRole("checkbox", { name: /^Use Desktop Mode/ }).uncheck();
    await next.click();

    await atPage(7, "Port Options");
    // the list of tablet mode shows at once behind the wizard
    assert.equal(
      await page
        .locator(".view-switch [data-view=list]")
        .getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(
      await wizard
        .getByRole("radio", {
          name: "Pick a random port each time Velmora starts",
        })
        .isChecked(),
      true,
    );
    await wizard.getByRole("radio", { name: "I'll pick my own port" }).check();
    await wizard
      .getByRole("spinbutton", { name: "Port", exact: true })
      .fill(String(kPort));
    await wizard
      .getByRole("spinbutton", { name: "SSL Port" })
      .fill(String(kSslPort));
    await wizard.getByRole("button", { name: "Change", exact: true }).click();
    await wizard
      .getByRole("status")
      .filter({ hasText: String(kPort) })
      .waitFor();
    await waitFor(async () => {
      const ports = await command("get_current_port");
      return ports[0] === kPort && ports[1] === kSslPort ? true : undefined;
    }, "the new listen ports");
    await shoot("wizard-7");
    await next.click();

    await atPage(8, "Torrent Options");
    assert.ok(
      sent.some(([name, args]) => name === "set_port_type" && args[0] === 1),
    );
    await wizard
      .getByRole("checkbox", { name: /^Automatically start torrents/ })
      .check();
    await next.click();

    await atPage(9, "Updates");
    assert.equal(
      await page.locator("#status-auto-start").getAttribute("aria-pressed"),
      "true",
    );
    await next.click();

    await atPage(10, "Velmora Is Ready");
    assert.match(
      await wizard.locator(".wizard-summary").textContent(),
      /Your own port/,
    );
    await wizard.getByRole("button", { name: "Finished" }).click();
    await wizard.waitFor({ state: "detached" });
    // a later write to settings.db is stored after the wizard's own
    await page.evaluate(async () =>
      (await window.velmoraDev.stores.settings).set("language", "en"),
    );
    // the page is usable again
    assert.equal(
      await page.locator("velmora-toolbar").evaluate((bar) => bar.inert),
      false,
    );
    await close();
  });

  test("after a restart it stays closed and the choices hold", async () => {
    await open({ firstRunWizard: true });
    const { page } = session;
    // by now the page has decided: settings.db is read before the window is built
    await page.waitForTimeout(1000);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(
      await command("get_user_download_folder"),
      path.join(userHome, "fetched"),
    );
    assert.equal(
      await command("get_completed_downloads_folder"),
      path.join(userHome, "done"),
    );
    assert.deepEqual(await command("get_current_port"), [kPort, kSslPort]);
    assert.equal(
      await page.locator("#status-auto-start").getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(
      await page
        .locator(".view-switch [data-view=list]")
        .getAttribute("aria-pressed"),
      "true",
    );
    const asks = await page.evaluate(async () => {
      const settings = await window.velmoraDev.stores.settings;
      return [
        settings.layout("confirm.delete-torrent-data"),
        settings.layout("confirm.delete-torrent"),
      ];
    });
    assert.deepEqual(asks, [false, true]);
    await close();
    // the port mode reaches the client's own settings file at its exit
    const saved = await readFile(
      path.join(home, "advanced-client-settings.xml"),
      "utf8",
    );
    assert.match(saved, /<port_type>1<\/port_type>/);
  });

  test("the scheduler pauses and limits the session by the hour of its clock", async () => {
    await open({ firstRunWizard: false, clock: kWednesday });
    const { page } = session;
    const state = page.locator(".status-scheduler");
    assert.equal((await state.textContent()).trim(), "Scheduler: Off");

    // Wednesday 09:00 to 11:00 paused, 12:00 limited
    await state.click();
    const dialog = page.getByRole("dialog", { name: "Scheduler" });
    const grid = dialog.getByRole("grid", { name: "Week schedule" });
    const cell = (day, hour) =>
      grid.locator(`[data-day="${day}"][data-hour="${hour}"]`);
    const from = await cell(2, 9).boundingBox();
    const to = await cell(2, 11).boundingBox();
    await page.mouse.move(from.x + 5, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(to.x + 5, to.y + 5, { steps: 4 });
    await page.mouse.up();
    // the keyboard paints too: Limit rates, then Space on 12:00
    await dialog.getByRole("radio", { name: /Limit rates/ }).check();
    await dialog
      .getByRole("combobox", { name: "Download" })
      .selectOption({ label: "2 MB/s" });
    await dialog
      .getByRole("combobox", { name: "Upload" })
      .selectOption({ label: "50 KB/s" });
    await cell(2, 11).focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Space");
    assert.deepEqual(
      await grid
        .locator(".week-cell:not([data-kind=none])")
        .evaluateAll((cells) =>
          cells.map(
            (each) =>
              `${each.dataset.day}:${each.dataset.hour}=${each.dataset.kind}`,
          ),
        ),
      ["2:9=pause", "2:10=pause", "2:11=pause", "2:12=limit"],
    );
    await dialog.getByRole("switch", { name: "Use the scheduler" }).check();
    await shoot("scheduler");
    await dialog.getByRole("button", { name: "Save" }).click();

    await page
      .locator(".status-scheduler", { hasText: "Scheduler: Paused" })
      .waitFor();
    assert.ok(
      sent.some(
        ([name, args]) => name === "pause_schedule" && args[0] === true,
      ),
    );
    // the user's own pause is a separate matter
    assert.equal(await command("get_session_pause"), false);

    // noon: the pause ends and the limits apply
    await page.clock.setFixedTime(new Date(2026, 11, 16, 12, 0, 1));
    await page.evaluate(() => window.velmoraDev.scheduler.check());
    await page
      .locator(".status-scheduler", { hasText: "Scheduler: On" })
      .waitFor();
    assert.deepEqual(
      sent
        .filter(
          ([name]) =>
            name.startsWith("pause_schedule_end") ||
            name.startsWith("set_global"),
        )
        .slice(-3),
      [
        ["pause_schedule_end", []],
        ["set_global_download", [2_000_000]],
        ["set_global_upload", [50_000]],
      ],
    );
    assert.match(
      await page.locator(".status-rate[data-direction=download]").textContent(),
      /2 MB\/s/,
    );

    // the week outlives the page: a new page on the same client finds it and applies 12:00
    sent.length = 0;
    await page.reload();
    await page
      .locator(".status-scheduler", { hasText: "Scheduler: On" })
      .waitFor();
    await waitFor(
      () =>
        sent.some(
          ([name, args]) =>
            name === "set_global_download" && args[0] === 2_000_000,
        )
          ? true
          : undefined,
      "the limits applied at the start of the page",
    );
    await close();
    assert.deepEqual(blocked, []);
  });
});
