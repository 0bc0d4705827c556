// One sentence per cause, as the update panel shows it.
#include <array>
#include <utility>

#include "selfupdate.hpp"

namespace fv::selfupdate {
namespace {

// One row of the table: a cause with its Chinese and its English sentence, both string literals,
// so describe can return either one by building a std::string from it.
struct Sentence {
  Cause cause;
  const char* zh;
  const char* en;
};

// describe scans these rows front to back and reads only the first row that matches a cause. Every
// Cause of the enum has exactly one row here, so a cause added to the enum without a row here
// shows the generic sentence instead.
constexpr std::array kSentences{
    Sentence{Cause::noUpdate, "当前已是最新版本。", "Folvane is up to date."},
    Sentence{Cause::systemCopy, "此 Folvane 由系统安装，请通过系统的软件包更新。",
             "This copy of Folvane belongs to the system; update it with the system's packages."},
    Sentence{Cause::notOwnFolder,
             "此 Folvane 不在自己的程序文件夹中，无法自动更新；请用 scripts/install 安装，然后启动安装后的 Folvane。",
             "This copy of Folvane is not in a program folder of its own, so it cannot update itself; install it with "
             "scripts/install and start the installed copy."},
    Sentence{Cause::notWritable, "Folvane 所在的文件夹不可写，无法自动更新。",
             "Folvane's folder is not writable, so it cannot update itself."},
    Sentence{Cause::badSettings, "此版本的更新设置无效。", "This build's update settings are invalid."},
    Sentence{Cause::network, "无法连接更新服务器。", "The update server could not be reached."},
    Sentence{Cause::insecure, "更新服务器必须使用 HTTPS。", "The update server must use HTTPS."},
    Sentence{Cause::certificate, "无法验证更新服务器的身份。", "The update server's identity could not be verified."},
    Sentence{Cause::server, "更新服务器返回了错误。", "The update server answered with an error."},
    Sentence{Cause::feedInvalid, "更新信息无效。", "The update information is invalid."},
    Sentence{Cause::tooLarge, "更新文件比声明的大。", "The update is larger than announced."},
    Sentence{Cause::incomplete, "更新文件下载不完整。", "The update download is incomplete."},
    Sentence{Cause::signature, "更新文件的签名无效。", "The update's signature is invalid."},
    Sentence{Cause::unsafeArchive, "更新文件包含不安全的内容。", "The update contains unsafe entries."},
    Sentence{Cause::damagedArchive, "更新文件已损坏或过大。", "The update archive is damaged or too large."},
    Sentence{Cause::invalidTree, "更新文件不是有效的 Folvane。", "The update does not hold a valid Folvane."},
    Sentence{Cause::notNewer, "更新的版本不比当前版本新。", "The update is not newer than this version."},
    Sentence{Cause::versionMismatch, "更新文件的版本与更新信息不符。",
             "The update's version does not match the update information."},
    Sentence{Cause::disk, "无法写入更新文件。", "The update could not be written to disk."},
    Sentence{Cause::installFailed, "无法安装更新，当前版本保持不变。",
             "The update could not be installed; this version stays in place."},
    Sentence{Cause::relaunchPostponed, "会话忙碌，更新未安装。", "A session is busy, so the update was not installed."},
    Sentence{Cause::withdrawn, "更新在安装前已被撤回。", "The update was withdrawn before it could be installed."},
};

}  // namespace

// The language must equal "zh-CN" exactly: "zh", "zh-TW" or "zh_CN" all get English. For example,
// (Cause::network, "zh-CN") finds the network row and returns its Chinese sentence.
std::string describe(Cause cause, const std::string& language) {
  for (const auto& s : kSentences) {
    if (s.cause == cause) return language == "zh-CN" ? s.zh : s.en;
  }
  // Reached only by a Cause value with no row, such as an integer cast into the enum.
  return language == "zh-CN" ? "更新失败。" : "The update failed.";
}

// The message is always describe's sentence for the same cause and language.
Error makeError(Cause cause, const std::string& language) { return Error{cause, describe(cause, language)}; }

}  // namespace fv::selfupdate
