import { afterEach, describe, expect, test } from "vitest";

import { i18n, initialLanguage, setupTexts, translateText } from ".";

setupTexts("en");

afterEach(() => localStorage.clear());

describe("the language at load", () => {
  test.each([
    ["zh-TW", null, "zh-CN"],
    ["zh", null, "zh-CN"],
    ["ZH-hk", null, "zh-CN"],
    ["fr", null, "en"],
    ["en-GB", null, "en"],
    ["", null, "en"],
    ["zh-CN", "en", "en"],
    ["en", "zh-CN", "zh-CN"],
    ["en", "fr", "fr"],
  ])("browser %j, stored %j → %s", (browser, stored, language) => {
    if (stored) localStorage.setItem("fv.language", stored);
    expect(initialLanguage(browser)).toBe(language);
  });
});

describe("failure texts", () => {
  test.each([
    ["en", "session_busy", "Stop recording and wait for saving to finish first."],
    ["zh-CN", "session_busy", "录制会话尚未结束，请先停止并等待保存完成。"],
    ["fr", "session_busy", "Stop recording and wait for saving to finish first."],
    ["zh-CN", "invalid_prompt_opacity", "invalid_prompt_opacity"],
    ["en", "invalid args `width` for command `resize_toolbar`: expected a number", "invalid args `width` for command `resize_toolbar`: expected a number"],
    ["en", "constructor", "constructor"],
    ["en", "$t(session_busy) {{x}}", "$t(session_busy) {{x}}"],
    ["en", "", ""],
  ])("in %s, %j shows as %j", async (language, text, shown) => {
    await i18n.changeLanguage(language);
    expect(translateText(text)).toBe(shown);
  });
});
