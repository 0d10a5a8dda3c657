// The firmware link list: version thresholds, parsing the card's list,
// recording it in the link list file and restoring it into the offline slot.
#include "link/link_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "platform/home.h"
#include "platform/profile.h"
#include "temp_home.h"

namespace zimo::corvan {
namespace link_list_test {
namespace {

// A card that answers "TYPE" and "LISTLINK" from its fields and counts what
// it was asked.
class ListCard : public CardCommandPath {
 public:
  // Answers "TYPE" and "LISTLINK" from the fields below, and any other command with a card error
  // reply. Every command is logged in `sent` first. The result word is the chosen status OR'd with
  // the number of characters stored, the form in which the command API reports a count. A reply
  // with NUL bytes inside therefore still counts them all.
  std::uint32_t GetResponseEx(int, char* buffer, std::uint32_t size, const char* command) override {
    sent.emplace_back(command);
    std::string reply;
    std::uint32_t status = kStatusAck;
    if (std::strcmp(command, "TYPE") == 0) {
      reply = type;
      status = type_status;
    } else if (std::strcmp(command, "LISTLINK") == 0) {
      reply = list;
      status = list_status;
    } else {
      reply = "\aERR003\r";
      status = kStatusCardError;
    }
    // One byte is kept for the terminator: a 9-character reply into an 8-byte buffer stores 7
    // characters and returns status | 7.
    const std::size_t n = std::min<std::size_t>(reply.size(), size - 1);
    std::memcpy(buffer, reply.data(), n);
    buffer[n] = '\0';
    return status | static_cast<std::uint32_t>(n);
  }
  // Every call gives an empty line and a zero word, with no status bits.
  std::uint32_t GetLine(int, char* buffer, std::uint32_t) override {
    buffer[0] = '\0';
    return 0;
  }
  // Plain sends are logged too, so Asked counts a command however it reached the card.
  void SendCommand(int, const char* command) override { sent.emplace_back(command); }
  void ChangeStore(int, const char*) override {}
  void Lock(int) override {}
  void Unlock(int) override {}

  // Counts log entries equal to `command`; the tests use a zero count to show a command was never
  // sent.
  int Asked(const char* command) const {
    return static_cast<int>(std::count(sent.begin(), sent.end(), command));
  }

  // Replies keep the card's trailing CR; the recorded section names in the tests below ("1.16F-
  // ZIMO2") show it dropped from the name.
  std::string type = "ZIMO2\r";
  std::uint32_t type_status = kStatusAck;
  std::string list;
  std::uint32_t list_status = kStatusAck;
  std::vector<std::string> sent;
};

// The card's list as it sends it: six hex digits and CR per entry.
std::string CardList(int entries, std::uint32_t first = 0x0C00) {
  // Entry i is first + 0x2D * i as six upper-case hex digits and a CR, seven characters each:
  // CardList(2) is "000C00\r000C2D\r", 14 characters, and CardList(68) is 476.
  std::string text;
  for (int i = 0; i < entries; ++i) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "%06X\r", first + 0x2D * static_cast<std::uint32_t>(i));
    text += entry;
  }
  return text;
}

// Every LinkList slot starts at 0xAAAA so a test can tell written slots from untouched ones.
// PlcTableBase starts at 0x8000, so a parse that runs past the list into the field after it shows.
// SpranFlag is set from type 4 upward, the split the tests draw between older cards and SPRAN
// ones. The version is truncated to the field's size.
std::unique_ptr<SharedDeviceBlock> Block(std::int32_t type, const char* version) {
  auto block = std::make_unique<SharedDeviceBlock>();
  std::memset(block.get(), 0, sizeof *block);
  block->CardType = type;
  block->SpranFlag = type >= 4 ? 1 : 0;
  std::snprintf(block->FirmwareVersion, sizeof block->FirmwareVersion, "%s", version);
  std::fill(std::begin(block->LinkList), std::end(block->LinkList), 0xAAAAu);
  block->PlcTableBase = 0x8000;
  return block;
}

std::string ProfileValue(const char* section, const char* key) {
  char value[64];
  platform::GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, kLinkListFile);
  return value;
}

TEST(FirmwareVersion, ComparesAsTextAndNoVersionIsLowest) {
  // Each case names how many characters of the version take part: with 4, "1.15B" equals "1.15"
  // because the B lies beyond them. " 1.16" is lower because a blank sorts below every digit.
  struct Case {
    const char* version;
    const char* reference;
    std::size_t length;
    int sign;
  };
  const Case cases[] = {
      {"1.16F", "1.15", 4, 1},
      {"1.15", "1.15", 4, 0},
      {"1.15B", "1.15", 4, 0},
      {"1.14", "1.15", 4, -1},
      {"1.940", "1.937", 5, 1},
      {"1.937", "1.937", 5, 0},
      {"1.930", "1.937", 5, -1},
      // A card that gave no version ("N/A") or an empty text is below everything,
      // though 'N' sorts above every digit.
      {"N/A", "1.15", 4, -1},
      {"N/A", "1.937", 5, -1},
      {"", "1.15", 4, -1},
      {" 1.16", "1.15", 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " vs " + c.reference);
    const int result = CompareFirmwareVersion(c.version, c.reference, c.length);
    // Only the sign of the result is checked, so any magnitude the comparison returns passes.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

// The count, not the text, sets how many entries are expected. 27 characters are three entries of
// seven and a last one of six without its CR. Text of 14 characters against a count of 27 ends
// early and gives kShort.
TEST(ParseLinkList, ReadsTheAnnouncedEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t count;  // as the command API reports it
    LinkListParse result;
    std::vector<std::uint32_t> first;  // expected leading entries
    std::size_t written;               // entries written (others keep 0xAAAA)
  };
  const std::string full = CardList(68);
  // In the last case "00000c" reads as 0: the lower-case c ends the digits, and the entry still
  // counts as complete.
  const Case cases[] = {
      {"27 characters are 4 entries",
       "000C00\r000C2D\r000C5A\r000C87",
       27,
       LinkListParse::kComplete,
       {0x0C00, 0x0C2D, 0x0C5A, 0x0C87},
       4},
      {"a whole list",
       full,
       static_cast<std::uint32_t>(full.size()),
       LinkListParse::kComplete,
       {0x0C00, 0x0C2D},
       68},
      {"blanks, tabs and line feeds",
       " 00FFFF\r\n\t0001 \r",
       16,
       LinkListParse::kComplete,
       {0xFFFF, 0x0001},
       2},
      {"text ends early", "000C00\r000C2D\r", 27, LinkListParse::kShort, {0x0C00, 0x0C2D}, 2},
      {"an entry above 0xFFFF", "000C00\r010000\r000C5A\r", 21, LinkListParse::kRejected, {}, 68},
      {"an entry without digits", "000C00\rzzzzzz\r000C5A\r", 21, LinkListParse::kRejected, {}, 68},
      {"lower-case digits end an entry", "00000c\r", 7, LinkListParse::kComplete, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = Block(2, "1.16F");
    EXPECT_EQ(ParseLinkList(c.text.c_str(), c.count, block->LinkList), c.result);
    // A rejected reply must leave the whole list zero, not its 0xAAAA fill or part of the entries,
    // so no half-parsed list survives.
    if (c.result == LinkListParse::kRejected) {
      EXPECT_TRUE(std::all_of(std::begin(block->LinkList), std::end(block->LinkList),
                              [](std::uint32_t v) { return v == 0; }));
      continue;
    }
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(block->LinkList[i], c.first[i]);
    // Slots past the entries read keep 0xAAAA: the parser writes only as many slots as it read
    // entries.
    for (std::size_t i = c.written; i < kLinkListEntries; ++i) {
      EXPECT_EQ(block->LinkList[i], 0xAAAAu) << "entry " << i;
    }
  }
}

TEST(ParseLinkList, StopsAtTheLastSlotOfALongerList) {
  // 78 entries fit the reply buffer; the ten beyond the 68 slots must not
  // reach the PLC addresses that follow the list.
  const std::string text = CardList(78, 0x0100);
  auto block = Block(2, "1.16F");
  EXPECT_EQ(ParseLinkList(text.c_str(), static_cast<std::uint32_t>(text.size()), block->LinkList),
            LinkListParse::kComplete);
  // Slot 67 holds the 68th entry, 0x0100 + 0x2D * 67 = 3271, and nothing after it was written.
  EXPECT_EQ(block->LinkList[67], 0x0100u + 0x2D * 67);
  EXPECT_EQ(block->PlcTableBase, 0x8000u);
}

// Each test runs in its own temporary home, so the link list file starts absent; the failure tests
// check that it is still absent afterwards.
class LinkListFileTest : public ::testing::Test {
 protected:
  zimo::testing::TempHome home_;
};

// A SPRAN card (type 6) from firmware 1.937 counts as having a valid list without being asked for
// it. An older card is asked from 1.15 on. Below those versions, or with "N/A", the list is
// cleared and nothing is asked.
TEST_F(LinkListFileTest, ReadDependsOnGenerationAndVersion) {
  struct Case {
    const char* name;
    std::int32_t type;
    const char* version;
    int result;
    std::uint32_t valid;
    bool asks;
    bool cleared;
  };
  const Case cases[] = {
      {"SPRAN from 1.937 needs no list", 6, "1.940", 1, 1, false, false},
      {"SPRAN below 1.937 reads it", 6, "1.930", 1, 1, true, false},
      {"older from 1.15 reads it", 2, "1.16F", 1, 1, true, false},
      {"older below 1.15 has none", 2, "1.14", 0, 0, false, true},
      {"older without version", 2, "N/A", 0, 0, false, true},
      // Without a version a SPRAN card must not pass as new firmware.
      {"SPRAN without version", 6, "N/A", 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListCard card;
    // The type reply matches the card's generation, as such a card would answer it.
    card.type = c.type >= 4 ? "SPRAN2\r" : "ZIMO2\r";
    card.list = CardList(68);
    auto block = Block(c.type, c.version);
    // LinkListValid starts at the opposite of the expected value, so the check after the read
    // proves the call set it.
    block->LinkListValid = 1 - c.valid;
    EXPECT_EQ(ReadLinkList(card, 0, *block), c.result);
    EXPECT_EQ(block->LinkListValid, c.valid);
    EXPECT_EQ(card.Asked("LISTLINK"), c.asks ? 1 : 0);
    if (c.asks) {
      EXPECT_EQ(block->LinkList[1], 0x0C2Du);
    }
    if (c.cleared) {
      EXPECT_EQ(block->LinkList[0], 0u);
    }
  }
}

// Each bad reply makes ReadLinkList return 0 and clear LinkListValid, which started at 1. In the
// "short" case the reply is 21 characters of entries followed by 20 NULs, so the word counts 41
// characters while the text ends after three entries. The time-out case has well-formed entries:
// the status alone makes it unusable.
TEST_F(LinkListFileTest, UnusableRepliesLeaveNoValidList) {
  struct Case {
    const char* name;
    std::string list;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"empty", "", kStatusAck},
      {"card error", "\aERR003\r", kStatusCardError},
      {"time-out", "000C00\r000C2D\r", kStatusTimeout},
      {"entry out of range", "000C00\r123456\r", kStatusAck},
      {"short", CardList(3) + std::string(20, '\0'), kStatusAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListCard card;
    card.list = c.list;
    card.list_status = c.status;
    auto block = Block(2, "1.16F");
    block->LinkListValid = 1;
    EXPECT_EQ(ReadLinkList(card, 0, *block), 0);
    EXPECT_EQ(block->LinkListValid, 0u);
    EXPECT_EQ(card.Asked("TYPE"), 0);  // nothing recorded
  }
  EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath(kLinkListFile)));
}

// Link values are written in decimal under a section named by the version, "- " and the type reply
// without its CR. VERSIONS marks that section EXISTS.
TEST_F(LinkListFileTest, ReadRecordsTheListOnce) {
  ListCard card;
  card.type = "ZIMO2\r";
  card.list = CardList(68);
  auto block = Block(2, "1.16F");
  ASSERT_EQ(ReadLinkList(card, 0, *block), 1);
  EXPECT_EQ(ProfileValue("VERSIONS", "1.16F- ZIMO2"), "EXISTS");
  EXPECT_EQ(ProfileValue("1.16F- ZIMO2", "Link0"), "3072");   // 0x0C00 in decimal
  EXPECT_EQ(ProfileValue("1.16F- ZIMO2", "Link67"), "6087");  // 0x0C00 + 0x2D * 67

  // Recorded: a second backup of the same card type and version leaves the
  // file as it is, even where the list differs.
  platform::WritePrivateProfileStringA("1.16F- ZIMO2", "Link0", "1234", kLinkListFile);
  // The changed in-memory list and the edited Link0 together show that the second backup rewrote
  // nothing.
  block->LinkList[0] = 1;
  EXPECT_EQ(BackupLinkList(card, 0, *block), 1);
  EXPECT_EQ(ProfileValue("1.16F- ZIMO2", "Link0"), "1234");

  // Another version is a section of its own.
  std::snprintf(block->FirmwareVersion, sizeof block->FirmwareVersion, "1.17A");
  // The new section takes the current in-memory list, so its Link0 is the 1 set above.
  EXPECT_EQ(BackupLinkList(card, 0, *block), 1);
  EXPECT_EQ(ProfileValue("1.17A- ZIMO2", "Link0"), "1");
  EXPECT_EQ(ProfileValue("VERSIONS", "1.17A- ZIMO2"), "EXISTS");
}

TEST_F(LinkListFileTest, BackupNeedsTheCardsTypeReply) {
  // Without the type the section would not say which card the list is of.
  ListCard silent;
  // An empty type reply and a card error reply both make BackupLinkList return 0 before anything
  // is written.
  silent.type.clear();
  ListCard refusing;
  refusing.type = "\aERR003\r";
  refusing.type_status = kStatusCardError;
  auto block = Block(2, "1.16F");
  EXPECT_EQ(BackupLinkList(silent, 0, *block), 0);
  EXPECT_EQ(BackupLinkList(refusing, 0, *block), 0);
  EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath(kLinkListFile)));
}

// RestoreLinkList gets only a section name and a slot, so what it sets follows from the recorded
// section. ZIMO sections get 8 motors, 1024 variables and PLC base 0x8000; SPRAN ones get 32, 8192
// and 0x50000.
TEST_F(LinkListFileTest, RestoreFillsTheOfflineSlot) {
  struct Case {
    const char* type_reply;
    std::int32_t type;
    std::uint32_t spran, motors, variables, plc_base, code_start, variant;
  };
  const Case cases[] = {
      {"ZIMO2 LHB\r", 2, 0, 8, 1024, 0x8000, 0x8062, 3},
      {"ZIMO1\r", 1, 0, 8, 1024, 0x8000, 0x8062, 1},
      // Offline, a "SPRAN2" card cannot be asked for its type-8 marks.
      {"SPRAN2\r", 6, 1, 32, 8192, 0x50000, 0x50082, 77},
      {"SPRANU\r", 7, 1, 32, 8192, 0x50000, 0x50082, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_reply);
    ListCard card;
    card.type = c.type_reply;
    auto source = Block(c.type, "1.930");
    // Distinct values 0x100 + i make the equality check below catch any entry that lands in the
    // wrong slot.
    for (std::size_t i = 0; i < kLinkListEntries; ++i) source->LinkList[i] = 0x100 + i;
    ASSERT_EQ(BackupLinkList(card, 0, *source), 1);

    std::string section = "1.930- " + std::string(c.type_reply);
    section.pop_back();  // the CR is not part of the name
    // The slot starts as a type-3 SPRAN slot with variant 77, so each expected value shows what
    // restore overwrites. A ZIMO section clears SpranFlag and sets variant 1 or 3, while SPRAN
    // sections leave 77 as it was.
    auto slot = Block(3, "");
    slot->SpranFlag = 1;
    slot->BoardVariant = 77;
    EXPECT_EQ(RestoreLinkList(section.c_str(), *slot), 1);
    EXPECT_TRUE(std::equal(std::begin(slot->LinkList), std::end(slot->LinkList),
                           std::begin(source->LinkList)));
    EXPECT_EQ(slot->CardType, c.type);
    EXPECT_EQ(slot->SpranFlag, c.spran);
    EXPECT_EQ(slot->CardMotorCount, c.motors);
    EXPECT_EQ(slot->CardVariableCount, c.variables);
    EXPECT_EQ(slot->PlcTableBase, c.plc_base);
    EXPECT_EQ(slot->PlcCodeStart, c.code_start);
    EXPECT_EQ(slot->BoardVariant, c.variant);
    EXPECT_EQ(slot->PlccEnabled, 1u);
    EXPECT_EQ(slot->LinkListValid, 1u);
  }
}

// A broken section (a key gone, a value above 0xFFFF or below 0) returns 0, clears LinkListValid
// and zeroes the list, but leaves CardType and PlccEnabled as they were.
TEST_F(LinkListFileTest, RestoreRefusesAnIncompleteSection) {
  ListCard card;
  auto source = Block(2, "1.16F");
  for (std::size_t i = 0; i < kLinkListEntries; ++i) source->LinkList[i] = 0x200 + i;
  ASSERT_EQ(BackupLinkList(card, 0, *source), 1);

  struct Case {
    const char* name;
    const char* key;
    const char* value;  // null deletes the key
  };
  const Case cases[] = {
      {"a key missing", "Link40", nullptr},
      {"a value above 0xFFFF", "Link0", "65536"},
      {"a negative value", "Link67", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a full section rewritten key by key, so only the one key the case
    // changes differs.
    ASSERT_EQ(BackupLinkList(card, 0, *source), 1);
    for (std::size_t i = 0; i < kLinkListEntries; ++i) {
      char key[16];
      char value[16];
      std::snprintf(key, sizeof key, "Link%zu", i);
      std::snprintf(value, sizeof value, "%u", source->LinkList[i]);
      platform::WritePrivateProfileStringA("1.16F- ZIMO2", key, value, kLinkListFile);
    }
    platform::WritePrivateProfileStringA("1.16F- ZIMO2", c.key, c.value, kLinkListFile);
    auto slot = Block(5, "");
    slot->LinkListValid = 1;
    slot->PlccEnabled = 0;
    EXPECT_EQ(RestoreLinkList("1.16F- ZIMO2", *slot), 0);
    EXPECT_EQ(slot->LinkListValid, 0u);
    EXPECT_TRUE(std::all_of(std::begin(slot->LinkList), std::end(slot->LinkList),
                            [](std::uint32_t v) { return v == 0; }));
    EXPECT_EQ(slot->CardType, 5);  // nothing else changed
    EXPECT_EQ(slot->PlccEnabled, 0u);
  }
  // An unknown section name and a null one both fail in the same way.
  auto slot = Block(5, "");
  EXPECT_EQ(RestoreLinkList("no such section", *slot), 0);
  EXPECT_EQ(RestoreLinkList(nullptr, *slot), 0);
}

}  // namespace
}  // namespace link_list_test
}  // namespace zimo::corvan
