import { afterEach, describe, expect, test } from "vitest";

import {
  chooseLanguage,
  i18n,
  initialLanguage,
  inlinePair,
  sectionTitle,
  setupTexts,
  switchLanguage,
  translateText,
} from ".";
import { tables } from "./texts";

setupTexts("en");

afterEach(async () => {
  localStorage.clear();
  await i18n.changeLanguage("en");
});

describe("the language", () => {
  test.each([
    ["zh-TW", null, "zh-CN"],
    ["zh", null, "zh-CN"],
    ["ZH-hk", null, "zh-CN"],
    ["fr", null, "en"],
    ["en-GB", null, "en"],
    ["", null, "en"],
    ["zh-CN", "en", "en"],
    ["en", "zh-CN", "zh-CN"],
    // Only "zh-CN" is Chinese: any other stored value reads as English.
    ["zh-CN", "fr", "en"],
    ["zh-CN", "zh-TW", "en"],
    ["en", "zh-cn", "en"],
  ])("at load: browser %j, stored %j → %s", (browser, stored, language) => {
    if (stored) localStorage.setItem("fv.language", stored);
    expect(initialLanguage(browser)).toBe(language);
  });

  test("switched or chosen, a value other than zh-CN becomes en, and en is what is stored", () => {
    switchLanguage("zh-CN");
    expect(i18n.language).toBe("zh-CN");
    switchLanguage("fr");
    expect(i18n.language).toBe("en");
    chooseLanguage("zh-CN");
    expect([i18n.language, localStorage.getItem("fv.language")]).toEqual(["zh-CN", "zh-CN"]);
    chooseLanguage("de");
    expect([i18n.language, localStorage.getItem("fv.language")]).toEqual(["en", "en"]);
  });

  test.each([
    ["zh-CN", "比例宽"],
    ["zh", "W"],
    ["zh-TW", "W"],
    ["en", "W"],
    ["fr", "W"],
  ])("an inline pair in %s shows %s", (language, shown) => {
    expect(inlinePair(language, "比例宽", "W")).toBe(shown);
  });
});

describe("the lookup", () => {
  test.each([
    ["en", "session_busy", "Stop recording and wait for saving to finish first."],
    ["zh-CN", "session_busy", "录制会话尚未结束，请先停止并等待保存完成。"],
    ["zh-CN", "saving", "正在保存"],
    ["zh-CN", "unlisted_code", "unlisted_code"],
    ["zh-CN", "Device busy: /dev/video0 (errno 16), try again.", "Device busy: /dev/video0 (errno 16), try again."],
    ["en", "invalid args `width` for command `resize_toolbar`: expected a number", "invalid args `width` for command `resize_toolbar`: expected a number"],
    ["en", "constructor", "constructor"],
    ["en", "$t(session_busy) {{x}}", "$t(session_busy) {{x}}"],
    ["en", "", ""],
  ])("in %s, %j shows as %j", async (language, text, shown) => {
    await i18n.changeLanguage(language);
    expect(translateText(text)).toBe(shown);
  });

  test.each([
    ["zh-CN", "dark", "当前系统为深色。"],
    ["zh-CN", "light", "当前系统为浅色。"],
    ["en", "light", "System appearance: Light."],
    ["en", "dark", "System appearance: Dark."],
  ] as const)("the system line in %s, %s", async (language, mode, shown) => {
    await i18n.changeLanguage(language);
    expect(i18n.t("currentSystem", { mode: i18n.t(mode) })).toBe(shown);
  });

  test("a key missing in Chinese shows its English text", async () => {
    const { quit: _left, ...withoutQuit } = tables["zh-CN"];
    i18n.removeResourceBundle("zh-CN", "translation");
    i18n.addResourceBundle("zh-CN", "translation", withoutQuit);
    try {
      await i18n.changeLanguage("zh-CN");
      expect(translateText("quit")).toBe("Before you quit");
      expect(translateText("camera")).toBe("摄像头设置");
    } finally {
      i18n.addResourceBundle("zh-CN", "translation", tables["zh-CN"]);
    }
  });

  test.each([
    ["updates", "zh-CN", "软件更新"],
    ["updates", "en", "Software updates"],
    ["beauty", "zh-CN", "美颜与补光"],
    ["beauty", "fr", "Beauty & Lighting"],
    ["saveLocation", "zh-CN", "保存位置"],
    ["quit", "en", "Before you quit"],
  ])("the title of the section %s in %s", async (section, language, title) => {
    await i18n.changeLanguage(language);
    expect(sectionTitle(section, language)).toBe(title);
  });
});
