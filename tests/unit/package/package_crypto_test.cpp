/*
 * Tests the package encryption commands end to end against files in a per-test scratch folder.
 * ScriptedConsole feeds scripted answers to every password prompt and captures the log and output,
 * while PackageCryptoTest writes kPlain as pkg.toml and points the command at it. An encrypted
 * package is base64 data followed by two ';'-separated numbers: the owner copy's length times 7
 * and the run copy's length times 3. The tests build such files by hand, damage them, and check
 * each failure's code, that the file is unchanged, and how many prompts were asked. Failures of
 * the rewrite itself run in death-test children that drop root or cap the file size.
 */
#include "package/package_crypto.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/file_descriptor.h"
#include "core/process_exit.h"
#include "package/scratch_folder.h"

namespace korvel::package {
namespace {

using testing::ScratchFolder;

// Plain package text that every test starts from; its byte size plus kBlockOverhead is the length
// of one encrypted copy in the length checks below.
const std::string kPlain = "exec_workflow = \"a\"\n\n[[jobs]]\nid = \"a\"\ntype = \"delay\"\n";

// Answers the prompts from a script (none: the terminal fails) and keeps
// what the actions print.
class ScriptedConsole {
 public:
  // Opens console.txt and output.txt fresh, truncated and owner-only, in the test's folder. The
  // logger writes to console.txt without colour and stamps each line "TS", so printed text can be
  // compared exactly. Members initialize in declaration order, so both descriptors exist before
  // the logger takes logFile_.
  explicit ScriptedConsole(const ScratchFolder& folder)
      : folder_(folder),
        logFile_(::open((folder / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
        outputFile_(::open((folder / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
        logger_(Logger::Options{.consoleFd = logFile_.get(),
                                .colorCapable = false,
                                .timestamp = [] { return std::string("TS"); }}) {}

  // Appends to the queue; answers left over from one call are served to the next prompt, so each
  // test queues exactly what the action will ask.
  void answer(std::initializer_list<std::optional<std::string>> answers) {
    answers_.insert(answers_.end(), answers);
  }

  ActionConsole console() {
    // Each prompt is recorded before it is answered, so takePrompts counts the asks even when the
    // answer fails.
    return ActionConsole{.readSecret = [this](std::string_view prompt) -> PlainResult<std::string> {
                           prompts_.emplace_back(prompt);
                           // An empty queue and a queued nullopt both act as a failing terminal;
                           // the nullopt is popped so the next scripted answer serves the next
                           // prompt.
                           if (answers_.empty() || !answers_.front()) {
                             if (!answers_.empty()) answers_.pop_front();
                             return PlainFail("end of input");
                           }
                           std::string answer = *answers_.front();
                           answers_.pop_front();
                           return answer;
                         },
                         .logger = &logger_,
                         .outputFd = outputFile_.get()};
  }

  // Returns the prompts since the last call and clears them, so each check counts only its own
  // step.
  std::vector<std::string> takePrompts() { return std::exchange(prompts_, {}); }
  // Reads the whole log file anew on each call, so it holds everything logged since the fixture
  // started.
  std::string printed() const { return folder_.read("console.txt"); }
  std::string output() const { return folder_.read("output.txt"); }

  // The run password from the line -en printed.
  std::string runPassword() const {
    // Gives an empty string when no such line was logged, e.g. after a failed encryption, which
    // then fails the callers' length checks.
    std::smatch match;
    const std::string text = printed();
    static const std::regex line("INFO: PCF encrypted succesfully. Password to execute: (.*)\n");
    return std::regex_search(text, match, line) ? match[1].str() : std::string();
  }

 private:
  // Held by reference; the fixture declares its ScratchFolder before this console, so the folder
  // outlives it.
  const ScratchFolder& folder_;
  FileDescriptor logFile_;
  FileDescriptor outputFile_;
  Logger logger_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> prompts_;
};

class PackageCryptoTest : public ::testing::Test {
 protected:
  // folder_ is declared before console_ and command_, so the folder exists when the console opens
  // its files; every test starts with kPlain in pkg.toml as the command's package.
  PackageCryptoTest() : console_(folder_) {
    command_.packagePath = folder_.write("pkg.toml", kPlain);
  }

  std::string package() const { return folder_.read("pkg.toml"); }

  // Encrypts the package with `owner` and returns the run password.
  std::string encryptWith(const std::string& owner) {
    // The same text answers both the password prompt and its confirmation.
    console_.answer({owner, owner});
    const auto encrypted = encryptPackage(command_, console_.console());
    // EXPECT rather than ASSERT because the helper returns a value; on failure the returned
    // password is empty.
    EXPECT_TRUE(encrypted.ok()) << encrypted.error().message;
    return console_.runPassword();
  }

  ScratchFolder folder_;
  ScriptedConsole console_;
  inputCommand command_;
};

TEST_F(PackageCryptoTest, EncryptThenRunAndDecryptBackToTheSameBytes) {
  const std::string runPassword = encryptWith("owner secret");
  EXPECT_EQ(console_.takePrompts(),
            (std::vector<std::string>{"Enter password: ", "Confirm password: "}));
  // The run password is generated: kRunPasswordLength characters, every one from kRandSeqAlphabet.
  ASSERT_EQ(runPassword.size(), kRunPasswordLength);
  EXPECT_EQ(runPassword.find_first_not_of(kRandSeqAlphabet), std::string::npos);

  const std::string encrypted = package();
  // The stored form is base64 data, then the two scaled copy lengths, separated by ';'.
  EXPECT_TRUE(std::regex_match(encrypted, std::regex("[A-Za-z0-9+/=]+;[0-9]+;[0-9]+")));
  const auto forRun = decryptPackageForRun(encrypted, runPassword);
  ASSERT_TRUE(forRun.ok()) << forRun.error().message;
  EXPECT_EQ(*forRun, kPlain);
  EXPECT_EQ(package(), encrypted) << "running must not touch the file";

  // The owner's decryption asks once, with no confirmation, and rewrites the file back to the
  // exact plain bytes.
  console_.answer({"owner secret"});
  ASSERT_TRUE(decryptPackage(command_, console_.console()).ok());
  EXPECT_EQ(console_.takePrompts(), std::vector<std::string>{"Enter password: "});
  EXPECT_EQ(package(), kPlain);
  EXPECT_NE(console_.printed().find("TS INFO: package file decrypted succesfully\n"),
            std::string::npos);
}

TEST_F(PackageCryptoTest, EachPasswordOpensOnlyItsOwnCopy) {
  const std::string runPassword = encryptWith("owner secret");
  const std::string encrypted = package();

  // The run password given to the owner's decryption fails authentication with 8085 and leaves the
  // file encrypted. The reverse, the owner password used on the run copy, fails the same way.
  console_.answer({runPassword});
  const auto withRunPassword = decryptPackage(command_, console_.console());
  ASSERT_FALSE(withRunPassword.ok());
  EXPECT_EQ(withRunPassword.error(),
            (ErrorFmt{8085, "error decrypting PCF - message authentication failed"}));
  EXPECT_EQ(package(), encrypted);

  EXPECT_EQ(decryptPackageForRun(encrypted, "owner secret").error().code, 8085);
}

TEST_F(PackageCryptoTest, TwoEncryptionsDiffer) {
  // The same text and passwords give different output, so encryption is not deterministic.
  const auto first = encryptedPackageText(kPlain, "owner", "run");
  const auto second = encryptedPackageText(kPlain, "owner", "run");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  // With a copy of C bytes the suffix reads ";7C;3C": the owner length is scaled by 7, the run
  // length by 3.
  const std::size_t copy = kPlain.size() + kBlockOverhead;
  EXPECT_TRUE(first->ends_with(fmt::format(";{};{}", copy * 7, copy * 3)));

  encryptWith("owner secret");
  const std::string once = package();
  // Restores the plain file so the second encryption starts from the same bytes as the first.
  folder_.write("pkg.toml", kPlain);
  encryptWith("owner secret");
  EXPECT_NE(package(), once);
}

TEST_F(PackageCryptoTest, EmptyAndShortAnswersAreAskedAgain) {
  // Eleven characters in more than twelve bytes are still too few.
  console_.answer({"", "élévé chars", "twelve chars", "", "", "twelve chars"});
  // Empty and too-short passwords are each followed by a new "Enter" prompt, and the third is
  // accepted. Two empty confirmations are then asked again before the matching one, so a rejected
  // confirmation repeats only the confirmation.
  ASSERT_TRUE(encryptPackage(command_, console_.console()).ok());
  EXPECT_EQ(console_.takePrompts(),
            (std::vector<std::string>{"Enter password: ", "Enter password: ", "Enter password: ",
                                      "Confirm password: ", "Confirm password: ",
                                      "Confirm password: "}));
  const std::string printed = console_.printed();
  EXPECT_TRUE(printed.starts_with(
      "TS password cannot be empty\nTS password must have at least 12 characters\n"
      "TS password cannot be empty\nTS password cannot be empty\nTS INFO: PCF encrypted"))
      << printed;
}

TEST_F(PackageCryptoTest, FailuresBeforeWritingLeaveThePackageUntouched) {
  // Each case gives the queued answers, the expected error and how many prompts come before it.
  // Every answer of a case is consumed, so nothing leaks into the next case.
  const struct {
    std::vector<std::optional<std::string>> answers;
    ErrorFmt error;
    std::size_t prompts;
  } cases[] = {
      {{"owner secret", "other"}, {8086, "password doesn't match"}, 2},
      {{std::nullopt}, {9003, "internal error getting password from terminal - end of input"}, 1},
      {{"owner secret", "", std::nullopt},
       {9003, "internal error getting password from terminal - end of input"},
       3},
  };
  // In the third case an empty confirmation is asked again before the failing terminal ends input:
  // three prompts, still 9003.
  for (const auto& c : cases) {
    for (const auto& answer : c.answers) console_.answer({answer});
    const auto encrypted = encryptPackage(command_, console_.console());
    ASSERT_FALSE(encrypted.ok());
    EXPECT_EQ(encrypted.error(), c.error);
    EXPECT_EQ(console_.takePrompts().size(), c.prompts);
    EXPECT_EQ(package(), kPlain);
  }
  // The log of all three cases is checked once for the password text.
  EXPECT_EQ(console_.printed().find("owner secret"), std::string::npos)
      << "a password was printed";
}

TEST_F(PackageCryptoTest, OnlyAReadablePackageIsEncrypted) {
  // A package text the format cannot decode fails with 8001 before any password is asked, and the
  // file is unchanged.
  folder_.write("pkg.toml", "exec_workflow = \n");
  const auto undecodable = encryptPackage(command_, console_.console());
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().code, 8001);
  EXPECT_EQ(package(), "exec_workflow = \n");
  EXPECT_TRUE(console_.takePrompts().empty());

  // A missing file fails with 8000 for both commands, again with no prompt; the message carries
  // the path and the system error text.
  command_.packagePath = (folder_ / "missing.toml").string();
  EXPECT_EQ(encryptPackage(command_, console_.console()).error(),
            (ErrorFmt{8000, "error opening PCF - open " + command_.packagePath +
                                ": no such file or directory"}));
  EXPECT_EQ(decryptPackage(command_, console_.console()).error().code, 8000);
  EXPECT_TRUE(console_.takePrompts().empty());
}

// Built step by step from the file format with fixed nonces, independently
// of encryptPackage.
std::string handMadePackage(const std::string& plain) {
  // Fixed nonces are used: twelve 0x01 bytes for the owner copy and twelve 0x02 bytes for the run
  // copy. ownerLength is the owner copy's size, later scaled by 7; whatever data holds beyond it
  // gives the second length, scaled by 3.
  std::string data = *sealWithNonce(plain, keyFromPassword("owner pass"), std::string(12, '\x01'));
  const std::size_t ownerLength = data.size();
  data += *sealWithNonce(plain, keyFromPassword("run pass"), std::string(12, '\x02'));
  SS(data);
  return fmt::format("{};{};{}", base64Encode(data), ownerLength * 7,
                     (data.size() - ownerLength) * 3);
}

TEST_F(PackageCryptoTest, HandMadePackagesOpen) {
  const std::string content = handMadePackage(kPlain);
  // parseEncryptedPackage splits the text and openPackageCopy opens the owner copy with its
  // password; decryptPackageForRun does both steps for the run copy.
  const auto parsed = parseEncryptedPackage(content);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*openPackageCopy(*parsed, PackageCopy::kOwner, "owner pass"), kPlain);
  EXPECT_EQ(*decryptPackageForRun(content, "run pass"), kPlain);

  // Written by an independent implementation of the format: owner password
  // "owner-pass", run password "run-pass-1234567890x".
  const std::string stored =
      "5AE4AVcB3wGeAUIBsrr2jEvHgnAb1LHUyvROnpudqd8ICip5Ag0C4wK4AiMCFwJyAgQCKwIVAhMC2gKJ/"
      "nEOEBMCZRHSIB9d"
      "9cqeTXRB/jFjKimxgQHeAeUBhgHzARMB;336;144";
  // Both copies must open with their own passwords: the run password here, and the owner password
  // through the rewriting command below.
  EXPECT_EQ(*decryptPackageForRun(stored, "run-pass-1234567890x"), "exec_workflow = \"a\"\n");
  folder_.write("pkg.toml", stored);
  console_.answer({"owner-pass"});
  ASSERT_TRUE(decryptPackage(command_, console_.console()).ok());
  EXPECT_EQ(package(), "exec_workflow = \"a\"\n");
}

TEST_F(PackageCryptoTest, DamagedFilesFailWithTheirCodesAndStayUntouched) {
  const std::string good = handMadePackage(kPlain);
  // Every copy of kPlain has the same length, which the cases use to build lengths that just
  // overrun the data.
  const std::size_t copy = kPlain.size() + kBlockOverhead;
  const std::string data = good.substr(0, good.find(';'));
  const std::string lengths = good.substr(good.find(';'));
  std::string wrongTag = *base64Decode(data);
  USS(wrongTag);
  wrongTag[copy - 1] ^= 0x01;  // last tag byte of the owner copy
  SS(wrongTag);
  // Cut inside the owner copy: its length now points beyond the data.
  const std::string truncated = base64Encode(base64Decode(data)->substr(0, copy - 4));

  // 8081: not three ';' fields. 8082: the owner length is not a number, overflows, is negative
  // after dividing by 7 (-7 gives -1) or points past the data. 8083: the same for the run length.
  // 8084: the data is not base64, by a bad or a dropped character. 8085: the data parses but a tag
  // does not verify.
  const struct {
    std::string content;
    std::int64_t code;
  } cases[] = {
      {kPlain, 8081},
      {"", 8081},
      {data + ";1", 8081},
      {good + ";1", 8081},
      {data + ";abc;3", 8082},
      {data + ";;3", 8082},
      {data + ";1.5;3", 8082},
      {data + ";99999999999999999999;3", 8082},
      {data + fmt::format(";{};{}", (2 * copy + 1) * 7, copy * 3), 8082},
      {data + fmt::format(";-7;{}", copy * 3), 8082},
      {data + fmt::format(";{};x", copy * 7), 8083},
      {data + fmt::format(";{};{}", copy * 7, (2 * copy + 1) * 3), 8083},
      {data + fmt::format(";{};-3", copy * 7), 8083},
      {"!!" + data.substr(2) + lengths, 8084},
      {data.substr(1) + lengths, 8084},
      {truncated + lengths, 8082},
      {base64Encode(wrongTag) + lengths, 8085},
  };
  for (const auto& c : cases) {
    // A case that fails before prompting leaves its queued answer unused. Every queued answer is
    // the same text, so later prompts still get the right one.
    folder_.write("pkg.toml", c.content);
    console_.answer({"owner pass"});
    const auto decrypted = decryptPackage(command_, console_.console());
    ASSERT_FALSE(decrypted.ok()) << c.content;
    EXPECT_EQ(decrypted.error().code, c.code) << c.content;
    EXPECT_EQ(package(), c.content);
    // Codes before 8085 are found before any password is asked.
    EXPECT_EQ(console_.takePrompts().size(), c.code == 8085 ? 1u : 0u) << c.content;
  }
}

TEST_F(PackageCryptoTest, MutatedFilesFailCleanly) {
  // Every damage to a good file is one of the format's errors, never a crash
  // or a read outside the data.
  const std::string good = handMadePackage(kPlain);
  // A fixed seed makes every round, and so any failing damaged text, reproducible.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (damaged.size() + 1);
      // Picks one of the literal's 12 bytes, its terminating NUL included, so separators, digits,
      // base64 and invalid bytes all appear.
      const char byte = "A/+=;0-9\n\x00\xff"[random() % 12];
      switch (random() % 3) {
        case 0:
          // Replacing at the end is skipped, while inserting there appends and erasing there
          // removes nothing.
          if (at < damaged.size()) damaged[at] = byte;
          break;
        case 1:
          damaged.insert(at, 1, byte);
          break;
        default:
          damaged.erase(at, random() % 8);
          break;
      }
    }
    const auto opened = decryptPackageForRun(damaged, "run pass");
    // Damage that still opens must give back exactly the plain text.
    if (opened) {
      EXPECT_EQ(*opened, kPlain);
      continue;
    }
    EXPECT_GE(opened.error().code, 8081) << damaged;
    EXPECT_LE(opened.error().code, 8085) << damaged;
    // The damaged text must not open as an encrypted value either.
    EXPECT_FALSE(DecryptValue(damaged).ok());
  }
}

TEST_F(PackageCryptoTest, LengthQuotientsAreTruncated) {
  // -6 / 7 is 0, a valid (empty) owner copy; only the run copy is used here.
  const std::string good = handMadePackage(kPlain);
  const std::string data = good.substr(0, good.find(';'));
  const std::size_t copy = kPlain.size() + kBlockOverhead;
  // The run length copy*3+2 likewise truncates to copy: with C bytes, 3C+2 divided by 3 gives C.
  EXPECT_EQ(*decryptPackageForRun(data + fmt::format(";-6;{}", copy * 3 + 2), "run pass"), kPlain);
}

TEST_F(PackageCryptoTest, EncryptValueWritesADecryptableValue) {
  // An empty value is refused once and asked again. The refusal goes to the log, while the
  // accepted value's ciphertext goes to the output descriptor, framed by newlines.
  console_.answer({"", "db password"});
  ASSERT_TRUE(EncryptValue(console_.console()).ok());
  EXPECT_EQ(console_.takePrompts(), (std::vector<std::string>{"Enter value: ", "Enter value: "}));
  EXPECT_EQ(console_.printed(), "TS value cannot be empty\n");
  std::smatch match;
  const std::string output = console_.output();
  ASSERT_TRUE(
      std::regex_match(output, match, std::regex("\nEncrypted value:\n([A-Za-z0-9+/=]+)\n")))
      << output;
  // DecryptValue takes no password, so the printed text alone gives the value back.
  EXPECT_EQ(*DecryptValue(match[1].str()), "db password");

  console_.answer({std::nullopt});
  // A failing terminal gives 9003, the same code as for package passwords.
  EXPECT_EQ(EncryptValue(console_.console()).error().code, 9003);
}

// The rewrite failures need a file this process cannot write; they run in a
// child process that gives up its privileges or its file size.
class PackageCryptoDeathTest : public PackageCryptoTest {
 protected:
  // "fast" makes each death test fork straight into its statement, so the child works on the
  // fixture's own folder and console.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  [[noreturn]] void exitWith(const Status& outcome) {
    // Maps the outcome to the child's exit status: 0 on success, otherwise exitStatus of the error
    // code, which EXPECT_EXIT compares. _Exit skips destructors, so the child does not remove the
    // folder the parent still checks.
    std::_Exit(outcome ? 0 : exitStatus(outcome.error().code));
  }
};

TEST_F(PackageCryptoDeathTest, UnwritablePackageIsNotDecrypted) {
  const std::string encrypted = handMadePackage(kPlain);
  folder_.write("pkg.toml", encrypted);
  ::chmod(command_.packagePath.c_str(), 0444);
  const auto decryptAsAnotherUser = [this] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(1);
    console_.answer({"owner pass"});
    exitWith(decryptPackage(command_, console_.console()));
  };
  // The command must fail with 8079, and the parent then finds the encrypted bytes unchanged.
  EXPECT_EXIT(decryptAsAnotherUser(), ::testing::ExitedWithCode(exitStatus(8079)), "");
  EXPECT_EQ(package(), encrypted);
}

TEST_F(PackageCryptoDeathTest, FailedRewriteKeepsThePlainPackage) {
  const auto encryptWithoutRoom = [this] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    console_.answer({"owner secret", "owner secret"});
    exitWith(encryptPackage(command_, console_.console()));
  };
  // The rewrite fails with 8080, the plain file stays whole, and no other file is left in the
  // folder.
  EXPECT_EXIT(encryptWithoutRoom(), ::testing::ExitedWithCode(exitStatus(8080)), "");
  EXPECT_EQ(package(), kPlain);
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"console.txt", "output.txt", "pkg.toml"}));
}

}  // namespace
}  // namespace korvel::package
