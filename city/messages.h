// The NuvroCity service protocol: every message of the one service
// connection, declared once with its fields, as both the client and the
// service daemon compile it. A message is one frame of type 1 whose body
// starts with a 16-bit code and goes on with that code's fields
// (byte-buffer helpers, wire/buf.h).
//
// CITY_MESSAGES lists each (code, direction) once:
//   X(code, dir, Name, feature, relay, deliveredAs, rate, (fields))
// - dir: sent by the client (kC) or by the service (kS); some codes travel in
//   both directions with different fields.
// - Name: the message's struct is CityName and its code kCityName.
// - feature: the module that owns it on both ends (CityFeature).
// - relay, deliveredAs: a client message that names another user first and
//   reaches that user as code deliveredAs (CityRelay says how).
// - rate: the rate class a daemon counts a client message under (CityRate).
// - fields, in wire order: U8(m), U16(m), U32(m), STR(m, max), NAMES(m, max)
//   (16-bit count, then that many names), FRIENDS(m, max) and ROOMS(m, max)
//   (16-bit count, then rows), BLOB16(m, max) and BLOB32(m, max) (a 16- or
//   32-bit length, then that many bytes), REST(m, max) (the bytes to the
//   end), OPTSTR(m, max) and OPTU32(m) (read only while bytes remain).
//   `max` bounds what a receiver accepts (characters, entries or bytes); a
//   sender cuts a text to it, so it never sends what the peer refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/buf.h"

namespace nuvro {

// Sent by the client (C) or by the service (S).
enum class CityDir : std::uint8_t { kC, kS };

// What owns a message.
enum class CityFeature : std::uint8_t {
  kSession,    // connection and session start
  kLogin,      // login and account
  kFriends,    // friends, presence and the friends window
  kIm,         // instant messages and their windows
  kActions,    // invitations between users
  kRelay,      // relayed and reverse desktop sessions
  kDiscovery,  // Internet auto-detection
  kPortTest,   // the port tester
  kChat,       // chat rooms and the whiteboard
  kClipboard,  // clipboard transfer
  kMedia,      // voice
  kTarot,      // the Tarot card table
  kUpdate,     // the automatic update
  kNone,       // received and ignored
  kCount
};

// How a daemon passes a client message to the user it names first.
enum class CityRelay : std::uint8_t {
  kNo,       // not passed on
  kSame,     // as deliveredAs with the sender's name in place of the peer's
  kDrop,     // as deliveredAs without the name: the fields after it only
  kService,  // the owning module builds what the peer receives
};

// What a daemon counts a client message under, beside the link's own
// message rate.
enum class CityRate : std::uint8_t {
  kLink,    // the link's message rate only
  kTyping,  // small notices passed on to a peer (typing, keys, moves)
  kInvite,  // invitations and their answers
  kData,    // bulk data passed on (pictures, voice, desktop frames)
  kCount
};

// Bounds of what a receiver keeps: a message whose name or text is longer is
// malformed and dropped whole.
inline constexpr std::size_t kCityNameMax = 99;    // user and room names (also the account rule)
inline constexpr std::size_t kCityTextMax = 1000;  // texts, notices, challenges, passwords
// Fields a daemon reads more loosely than a client, so that a little too
// long is answered with the reason instead of being dropped as malformed.
inline constexpr std::size_t kCityLooseTextMax = 4 * kCityTextMax;
inline constexpr std::uint32_t kCityBufferSize = 200000;  // send and receive sizes of the link
// The most one message can carry in a data field (a text or bytes), leaving
// room for the code, a name and the frame inside the link's buffers.
inline constexpr std::size_t kCityDataMax = 196000;
inline constexpr std::size_t kCityRecordMax = 1024;  // an auto-detection record
inline constexpr std::size_t kCityListMax = 0xFFFF;  // entries of a counted list

// clang-format off
#define CITY_MESSAGES(X)                                                                       \
  X(1, kS, Notice, kSession, kNo, 0, kLink, (STR(text, kCityTextMax)))                          \
  X(2, kC, ImSend, kIm, kService, 4, kLink, (STR(to, kCityNameMax) STR(text, kCityLooseTextMax))) \
  X(4, kS, ImReceived, kIm, kNo, 0, kLink, (STR(from, kCityNameMax) STR(text, kCityTextMax)))  \
  X(5, kC, FriendChange, kFriends, kNo, 0, kLink, (STR(name, kCityNameMax) U8(add)))           \
  X(6, kS, Ignored6, kNone, kNo, 0, kLink, ())                                                  \
  X(9, kS, Presence, kFriends, kNo, 0, kLink, (STR(user, kCityNameMax) U8(online)))            \
  X(10, kS, Ignored10, kNone, kNo, 0, kLink, (U8(value)))                                       \
  X(11, kS, FriendsList, kFriends, kNo, 0, kLink,                                              \
    (FRIENDS(friends, kCityListMax) U32(userNumber) STR(address, kCityNameMax)))               \
  X(12, kS, FriendRemoved, kFriends, kNo, 0, kLink, (STR(user, kCityNameMax)))                 \
  X(13, kC, TypingSend, kIm, kSame, 14, kTyping, (STR(to, kCityNameMax)))                      \
  X(14, kS, Typing, kIm, kNo, 0, kLink, (STR(from, kCityNameMax)))                             \
  X(15, kC, ImAck, kIm, kService, 16, kLink, (STR(from, kCityNameMax) STR(text, kCityLooseTextMax))) \
  X(16, kS, ImDelivered, kIm, kNo, 0, kLink, (STR(to, kCityNameMax) STR(text, kCityTextMax)))  \
  X(17, kS, InvalidLogin, kLogin, kNo, 0, kLink, ())                                           \
  X(18, kS, ServerChallenge, kSession, kNo, 0, kLink, (STR(challenge, kCityTextMax)))          \
  X(18, kC, ClientChallenge, kSession, kNo, 0, kLink,                                          \
    (STR(user, kCityNameMax) STR(challenge, kCityTextMax)))                                    \
  X(19, kC, ClientProof, kSession, kNo, 0, kLink, (STR(user, kCityNameMax) STR(proof, kCityTextMax))) \
  X(19, kS, ServerProof, kSession, kNo, 0, kLink, (STR(proof, kCityTextMax)))                  \
  X(20, kS, LoginResult, kSession, kNo, 0, kLink, (U8(accepted)))                              \
  X(20, kC, ServerProven, kSession, kNo, 0, kLink, (U8(proven)))                               \
  X(21, kC, ClientKeySwitch, kSession, kNo, 0, kLink, (U8(on)))                                \
  X(21, kS, ServerKeySwitch, kSession, kNo, 0, kLink, (U8(on)))                                \
  X(23, kS, UpgradeRequired, kLogin, kNo, 0, kLink, (STR(text, kCityTextMax)))                 \
  X(24, kS, FirstLogin, kLogin, kNo, 0, kLink, ())                                             \
  X(25, kC, SetPassword, kLogin, kNo, 0, kLink, (STR(password, kCityTextMax)))                 \
  X(26, kS, LoggedInElsewhere, kLogin, kNo, 0, kLink, ())                                      \
  X(27, kC, LogOthersOff, kLogin, kNo, 0, kLink, (STR(user, kCityNameMax)))                    \
  X(28, kC, CheckPassword, kLogin, kNo, 0, kLink, (STR(password, kCityTextMax)))               \
  X(29, kS, PasswordChecked, kLogin, kNo, 0, kLink, (U8(correct)))                             \
  X(30, kC, DetectAsk, kDiscovery, kNo, 0, kLink, ())                                          \
  X(31, kS, Detected31, kDiscovery, kNo, 0, kLink, (REST(record, kCityRecordMax)))             \
  X(32, kS, Detected32, kDiscovery, kNo, 0, kLink, (REST(record, kCityRecordMax)))             \
  X(33, kC, RoomsAsk, kChat, kNo, 0, kLink, ())                                                \
  X(34, kS, Rooms, kChat, kNo, 0, kLink, (ROOMS(rooms, kCityListMax)))                         \
  X(35, kC, RoomCreate, kChat, kNo, 0, kLink, (STR(room, kCityNameMax)))                       \
  X(36, kC, RoomEnter, kChat, kNo, 0, kLink, (STR(room, kCityNameMax)))                        \
  X(37, kS, RoomMembers, kChat, kNo, 0, kLink, (STR(room, kCityNameMax) NAMES(members, kCityListMax))) \
  X(38, kC, RoomSay, kChat, kNo, 0, kLink, (STR(room, kCityNameMax) STR(text, kCityTextMax)))  \
  X(39, kS, RoomSaid, kChat, kNo, 0, kLink,                                                    \
    (STR(user, kCityNameMax) STR(room, kCityNameMax) STR(text, kCityTextMax)))                 \
  X(40, kS, RoomEntered, kChat, kNo, 0, kLink, (STR(user, kCityNameMax) STR(room, kCityNameMax))) \
  X(41, kC, RoomLeave, kChat, kNo, 0, kLink, (STR(room, kCityNameMax)))                        \
  X(42, kS, RoomLeft, kChat, kNo, 0, kLink, (STR(user, kCityNameMax) STR(room, kCityNameMax))) \
  X(43, kC, WhiteboardSend, kChat, kNo, 0, kData,                                              \
    (STR(room, kCityNameMax) U32(userNumber) U32(value) U8(kind) BLOB32(data, kCityDataMax)))  \
  X(44, kS, Whiteboard, kChat, kNo, 0, kLink,                                                  \
    (STR(user, kCityNameMax) U8(kind) BLOB32(data, kCityDataMax)))                             \
  X(145, kC, RelaySend, kRelay, kService, 146, kData,                                          \
    (STR(to, kCityNameMax) U16(ownSlot) U16(peerSlot) U16(relayType) BLOB32(data, kCityDataMax))) \
  X(146, kS, RelayReceived, kRelay, kNo, 0, kLink,                                             \
    (STR(from, kCityNameMax) U16(slot) U16(relayType) BLOB32(data, kCityDataMax)))             \
  X(147, kS, Ignored147, kNone, kNo, 0, kLink, ())                                             \
  X(148, kC, CreateUser, kLogin, kNo, 0, kLink,                                                \
    (STR(user, kCityLooseTextMax) STR(password, kCityLooseTextMax) U8(zero)))                  \
  X(149, kS, UserCreated, kLogin, kNo, 0, kLink, (U8(created) STR(user, kCityNameMax)))        \
  X(150, kC, FriendsListSeen, kFriends, kNo, 0, kLink, (U8(two) U8(zero)))                     \
  X(151, kC, InviteView, kActions, kSame, 152, kInvite, (STR(to, kCityNameMax)))               \
  X(152, kS, InvitedToView, kActions, kNo, 0, kLink, (STR(from, kCityNameMax)))                \
  X(153, kC, InviteViewAnswer, kActions, kService, 154, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(154, kS, InviteViewAnswered, kActions, kNo, 0, kLink,                                      \
    (STR(from, kCityNameMax) STR(address, kCityNameMax) U8(result) U8(transport)))             \
  X(155, kC, AskControl, kActions, kService, 156, kInvite, (STR(to, kCityNameMax)))            \
  X(156, kS, ControlAsked, kActions, kNo, 0, kLink,                                            \
    (STR(from, kCityNameMax) STR(address, kCityNameMax) U8(transport)))                        \
  X(157, kC, AskControlRefused, kActions, kSame, 158, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(158, kS, AskControlAnswered, kActions, kNo, 0, kLink, (STR(from, kCityNameMax) U8(result))) \
  X(162, kC, RelayAckSend, kRelay, kDrop, 163, kData,                                          \
    (STR(to, kCityNameMax) U16(slot) U32(length) U32(clock) U32(reserved)))                    \
  X(163, kS, RelayAck, kRelay, kNo, 0, kLink, (U16(slot) U32(length) U32(clock) U32(reserved))) \
  X(165, kS, RelayViewStart, kRelay, kNo, 0, kLink, (STR(host, kCityNameMax) STR(password, kCityTextMax))) \
  X(166, kC, RelayViewSlot, kRelay, kNo, 0, kLink, (STR(host, kCityNameMax) U16(slot)))       \
  X(167, kS, RelayShareStart, kRelay, kNo, 0, kLink, (STR(viewer, kCityNameMax) U16(slot)))   \
  X(168, kS, RelayPeerGone, kRelay, kNo, 0, kLink, (STR(user, kCityNameMax) U16(slot)))       \
  X(169, kS, RelayNeeded, kRelay, kNo, 0, kLink, ())                                           \
  X(170, kS, BannerLinks, kFriends, kNo, 0, kLink,                                             \
    (STR(link1, kCityTextMax) STR(link2, kCityTextMax) STR(link3, kCityTextMax) STR(link4, kCityTextMax))) \
  X(171, kC, BannerClicked, kFriends, kNo, 0, kLink, (U8(banner)))                             \
  X(174, kS, UpdateStart, kUpdate, kNo, 0, kLink,                                              \
    (STR(first, kCityTextMax) STR(file, kCityTextMax) STR(program, kCityTextMax) U32(size)))   \
  X(175, kC, UpdateReady, kUpdate, kNo, 0, kLink, (U8(zero)))                                  \
  X(176, kS, UpdateData, kUpdate, kNo, 0, kLink, (BLOB32(data, kCityDataMax)))                 \
  X(232, kS, Ignored232, kNone, kNo, 0, kLink,                                                 \
    (STR(a, kCityTextMax) STR(b, kCityTextMax) STR(c, kCityTextMax) STR(d, kCityTextMax) STR(e, kCityTextMax))) \
  X(234, kS, Ignored234, kNone, kNo, 0, kLink, ())                                             \
  X(235, kS, LoggedOutElsewhere, kLogin, kNo, 0, kLink, ())                                    \
  X(236, kC, RelayViewerNote, kRelay, kNo, 0, kLink, (U8(zero)))                               \
  X(239, kC, RelayViewerEnd, kRelay, kNo, 0, kLink, (STR(host, kCityNameMax) U16(hostSlot)))   \
  X(240, kS, RelayShareEnded, kRelay, kNo, 0, kLink, (U16(slot)))                              \
  X(241, kC, RelayShareEnd, kRelay, kNo, 0, kLink, (STR(viewer, kCityNameMax) U16(viewerSlot))) \
  X(242, kS, RelayViewEnded, kRelay, kNo, 0, kLink, (U16(slot)))                               \
  X(243, kC, PortTestStart, kPortTest, kNo, 0, kLink, (U32(port)))                             \
  X(244, kS, PortTestResult, kPortTest, kNo, 0, kLink, (U16(flag) STR(text, kCityTextMax) U32(port))) \
  X(245, kC, ReverseOffer, kRelay, kService, 246, kLink,                                       \
    (STR(to, kCityNameMax) U32(port) STR(user, kCityNameMax) STR(password, kCityTextMax)       \
     STR(address, kCityNameMax)))                                                              \
  X(246, kS, ReverseOffered, kRelay, kNo, 0, kLink,                                            \
    (STR(from, kCityNameMax) U32(port) STR(address, kCityNameMax) STR(user, kCityNameMax)      \
     STR(password, kCityTextMax)))                                                             \
  X(247, kC, ReverseListen, kRelay, kService, 248, kLink, (STR(to, kCityNameMax) U32(port)))   \
  X(248, kS, ReverseListening, kRelay, kNo, 0, kLink,                                          \
    (STR(from, kCityNameMax) U32(port) STR(address, kCityNameMax)))                            \
  X(249, kC, ReverseMade, kRelay, kNo, 0, kLink, (STR(peer, kCityNameMax) STR(password, kCityTextMax))) \
  X(250, kC, RelayShareSlot, kRelay, kService, 251, kLink,                                     \
    (STR(viewer, kCityNameMax) U16(viewerSlot) U16(ownSlot)))                                  \
  X(251, kS, RelayHostSlot, kRelay, kNo, 0, kLink,                                             \
    (STR(host, kCityNameMax) U16(slot) U16(hostSlot)))                                         \
  X(301, kS, MessageBox, kActions, kNo, 0, kLink, (STR(text, kCityTextMax)))                   \
  X(302, kC, Hello, kSession, kNo, 0, kLink, (U16(version) U8(two)))                           \
  X(303, kC, ClipboardAsk, kClipboard, kSame, 304, kInvite, (STR(to, kCityNameMax)))          \
  X(304, kS, ClipboardAsked, kClipboard, kNo, 0, kLink, (STR(from, kCityNameMax)))             \
  X(305, kC, ClipboardAnswer, kClipboard, kSame, 306, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(306, kS, ClipboardAnswered, kClipboard, kNo, 0, kLink, (STR(from, kCityNameMax) U8(result))) \
  X(307, kC, ClipboardTextSend, kClipboard, kSame, 308, kData,                                 \
    (STR(to, kCityNameMax) STR(text, kCityDataMax)))                                           \
  X(308, kS, ClipboardText, kClipboard, kNo, 0, kLink, (STR(from, kCityNameMax) STR(text, kCityDataMax))) \
  X(309, kC, ClipboardPictureSend, kClipboard, kSame, 310, kInvite,                            \
    (STR(to, kCityNameMax) U16(width) U16(height) U32(size)))                                  \
  X(310, kS, ClipboardPicture, kClipboard, kNo, 0, kLink,                                      \
    (STR(from, kCityNameMax) U16(width) U16(height) U32(size)))                                \
  X(311, kC, ClipboardPieceSend, kClipboard, kSame, 312, kData,                                \
    (STR(to, kCityNameMax) U32(value) BLOB32(data, kCityDataMax)))                             \
  X(312, kS, ClipboardPiece, kClipboard, kNo, 0, kLink,                                        \
    (STR(from, kCityNameMax) U32(value) BLOB32(data, kCityDataMax)))                           \
  X(313, kC, ClipboardPieceAckSend, kClipboard, kDrop, 314, kData, (STR(to, kCityNameMax)))   \
  X(314, kS, ClipboardPieceAck, kClipboard, kNo, 0, kLink, ())                                 \
  X(400, kC, ImKeySend, kIm, kSame, 401, kTyping,                                              \
    (STR(to, kCityNameMax) U16(selectionStart) U16(selectionEnd) U16(key)))                    \
  X(401, kS, ImKey, kIm, kNo, 0, kLink,                                                        \
    (STR(from, kCityNameMax) U16(selectionStart) U16(selectionEnd) U16(key)))                  \
  X(410, kC, InviteRoom, kActions, kSame, 411, kInvite, (STR(to, kCityNameMax) STR(room, kCityNameMax))) \
  X(411, kS, InvitedToRoom, kActions, kNo, 0, kLink, (STR(from, kCityNameMax) STR(room, kCityNameMax))) \
  X(412, kC, InviteRoomRefused, kActions, kSame, 413, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(413, kS, InviteRoomAnswered, kActions, kNo, 0, kLink, (STR(from, kCityNameMax) U8(result))) \
  X(420, kC, ImClosedSend, kIm, kSame, 421, kTyping, (STR(to, kCityNameMax)))                  \
  X(421, kS, ImClosed, kIm, kNo, 0, kLink, (STR(from, kCityNameMax)))                          \
  X(440, kC, InviteVoice, kActions, kSame, 441, kInvite, (STR(to, kCityNameMax)))              \
  X(441, kS, InvitedToVoice, kActions, kNo, 0, kLink, (STR(from, kCityNameMax)))               \
  X(442, kC, InviteVoiceAnswer, kActions, kSame, 443, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(443, kS, InviteVoiceAnswered, kActions, kNo, 0, kLink, (STR(from, kCityNameMax) U8(result))) \
  X(444, kC, VoiceSend, kMedia, kService, 445, kData,                                          \
    (STR(to, kCityNameMax) U8(form) BLOB16(data, 0xFFFF)))                                     \
  X(445, kS, Voice, kMedia, kNo, 0, kLink, (STR(from, kCityNameMax) U8(form) BLOB16(data, 0xFFFF))) \
  X(460, kC, SearchText, kFriends, kNo, 0, kLink, (STR(text, kCityTextMax)))                   \
  X(470, kC, ReverseReady, kRelay, kService, 471, kLink, (STR(to, kCityNameMax)))              \
  X(471, kS, ReverseStart, kRelay, kNo, 0, kLink, (STR(from, kCityNameMax) U8(transport)))     \
  X(472, kC, ReverseDataSend, kRelay, kService, 472, kLink,                                    \
    (STR(to, kCityNameMax) STR(address, kCityNameMax) U32(port)))                              \
  X(472, kS, ReverseData, kRelay, kNo, 0, kLink,                                               \
    (STR(from, kCityNameMax) OPTSTR(address, kCityNameMax) OPTU32(port)))                      \
  X(480, kC, TarotMoveSend, kTarot, kSame, 481, kTyping,                                       \
    (STR(to, kCityNameMax) U16(card) U16(x) U16(y) U16(reversed)))                             \
  X(481, kS, TarotMove, kTarot, kNo, 0, kLink,                                                 \
    (STR(from, kCityNameMax) U16(card) U16(x) U16(y) U16(reversed)))                           \
  X(482, kC, InviteTarot, kActions, kSame, 483, kInvite, (STR(to, kCityNameMax)))              \
  X(483, kS, InvitedToTarot, kActions, kNo, 0, kLink, (STR(from, kCityNameMax)))               \
  X(484, kC, InviteTarotAnswer, kActions, kSame, 485, kInvite, (STR(to, kCityNameMax) U8(result))) \
  X(485, kS, InviteTarotAnswered, kActions, kNo, 0, kLink, (STR(from, kCityNameMax) U8(result)))
// clang-format on

enum CityCode : std::uint16_t {
#define NUVRO_CITY_CODE(code, dir, Name, feature, relay, delivered, rate, fields) \
  kCity##Name = code,
  CITY_MESSAGES(NUVRO_CITY_CODE)
#undef NUVRO_CITY_CODE
};

// One row of a counted list.
struct CityFriendRow {
  std::string name;
  std::uint8_t online = 0;
  bool operator==(const CityFriendRow&) const = default;
};
struct CityRoomRow {
  std::string name;
  std::uint16_t users = 0;
  std::uint8_t ignored = 0;
  bool operator==(const CityRoomRow&) const = default;
};

// What one field holds on the wire, for code that walks messages without
// knowing their types (the relay's check, fuzz targets, the table's tests).
enum class CityFieldKind : std::uint8_t {
  kU8,
  kU16,
  kU32,
  kStr,
  kNames,
  kFriends,
  kRooms,
  kBlob16,
  kBlob32,
  kRest,
  kOptStr,
  kOptU32,
};

struct CityFieldDef {
  CityFieldKind kind;
  std::string_view name;
  std::size_t max;  // characters, entries or bytes; 0 for integers
  bool operator==(const CityFieldDef& o) const { return kind == o.kind && max == o.max; }
};

struct CityMessageDef {
  std::uint16_t code;
  CityDir dir;
  std::string_view name;  // "ImSend"
  CityFeature feature;
  CityRelay relay;
  std::uint16_t deliveredAs;  // 0: not passed on to another user
  CityRate rate;
  std::span<const CityFieldDef> fields;
};

// One struct per message, named after it, with its fields as members; kCode
// and kDir say which row it is.
#define NUVRO_CITY_F_U8(m) std::uint8_t m = 0;
#define NUVRO_CITY_F_U16(m) std::uint16_t m = 0;
#define NUVRO_CITY_F_U32(m) std::uint32_t m = 0;
#define NUVRO_CITY_F_STR(m, max) std::string m;
#define NUVRO_CITY_F_NAMES(m, max) std::vector<std::string> m;
#define NUVRO_CITY_F_FRIENDS(m, max) std::vector<CityFriendRow> m;
#define NUVRO_CITY_F_ROOMS(m, max) std::vector<CityRoomRow> m;
#define NUVRO_CITY_F_BLOB16(m, max) ByteVec m;
#define NUVRO_CITY_F_BLOB32(m, max) ByteVec m;
#define NUVRO_CITY_F_REST(m, max) ByteVec m;
#define NUVRO_CITY_F_OPTSTR(m, max) std::optional<std::string> m;
#define NUVRO_CITY_F_OPTU32(m) std::optional<std::uint32_t> m;
#define NUVRO_CITY_STRUCT(code, dir, Name, feature, relay, delivered, rate, fields) \
  struct City##Name {                                                               \
    static constexpr std::uint16_t kCode = code;                                    \
    static constexpr CityDir kDir = CityDir::dir;                                   \
    NUVRO_CITY_EXPAND fields bool operator==(const City##Name&) const = default;    \
  };
#define NUVRO_CITY_EXPAND(...) __VA_ARGS__
// The table's short field names stand for these only while it expands.
#define NUVRO_CITY_FIELD_NAMES_PUSH                                                           \
  _Pragma("push_macro(\"U8\")") _Pragma("push_macro(\"U16\")") _Pragma("push_macro(\"U32\")") \
      _Pragma("push_macro(\"STR\")") _Pragma("push_macro(\"NAMES\")")                         \
          _Pragma("push_macro(\"FRIENDS\")") _Pragma("push_macro(\"ROOMS\")")                 \
              _Pragma("push_macro(\"BLOB16\")") _Pragma("push_macro(\"BLOB32\")")             \
                  _Pragma("push_macro(\"REST\")") _Pragma("push_macro(\"OPTSTR\")")           \
                      _Pragma("push_macro(\"OPTU32\")")
#define NUVRO_CITY_FIELD_NAMES_POP                                                         \
  _Pragma("pop_macro(\"U8\")") _Pragma("pop_macro(\"U16\")") _Pragma("pop_macro(\"U32\")") \
      _Pragma("pop_macro(\"STR\")") _Pragma("pop_macro(\"NAMES\")")                        \
          _Pragma("pop_macro(\"FRIENDS\")") _Pragma("pop_macro(\"ROOMS\")")                \
              _Pragma("pop_macro(\"BLOB16\")") _Pragma("pop_macro(\"BLOB32\")")            \
                  _Pragma("pop_macro(\"REST\")") _Pragma("pop_macro(\"OPTSTR\")")          \
                      _Pragma("pop_macro(\"OPTU32\")")
NUVRO_CITY_FIELD_NAMES_PUSH
#include "city/message_fields_undef.h"
#define U8 NUVRO_CITY_F_U8
#define U16 NUVRO_CITY_F_U16
#define U32 NUVRO_CITY_F_U32
#define STR NUVRO_CITY_F_STR
#define NAMES NUVRO_CITY_F_NAMES
#define FRIENDS NUVRO_CITY_F_FRIENDS
#define ROOMS NUVRO_CITY_F_ROOMS
#define BLOB16 NUVRO_CITY_F_BLOB16
#define BLOB32 NUVRO_CITY_F_BLOB32
#define REST NUVRO_CITY_F_REST
#define OPTSTR NUVRO_CITY_F_OPTSTR
#define OPTU32 NUVRO_CITY_F_OPTU32
CITY_MESSAGES(NUVRO_CITY_STRUCT)
#include "city/message_fields_undef.h"
NUVRO_CITY_FIELD_NAMES_POP

// The whole body of a message, code first.
#define NUVRO_CITY_CODEC(code, dir, Name, feature, relay, delivered, rate, fields) \
  ByteVec cityEncode(const City##Name& m);                                         \
  bool cityDecode(BufReader& r, City##Name& m);
CITY_MESSAGES(NUVRO_CITY_CODEC)
#undef NUVRO_CITY_CODEC

// Reads the fields after the code (the reader stands after it); false, with
// the reader failed, when a field runs past the end or over its bound. The
// message is only what its fields say: bytes after them are ignored, as a
// newer peer's additions are.
template <class M>
bool cityRead(BufReader& r, M& m) {
  return cityDecode(r, m);
}
// A whole body, code first; false when the code is not M's.
template <class M>
bool cityParse(std::span<const std::uint8_t> body, M& m) {
  BufReader r = bufReader(body);
  if (bufGetInt16(r) != M::kCode || !r.ok) return false;
  return cityDecode(r, m);
}

std::span<const CityMessageDef> cityMessages();
// The entry of a code in a direction; null for a code the table does not
// list in that direction (such messages are ignored).
const CityMessageDef* cityMessage(std::uint16_t code, CityDir dir);
// Walks `fields` from the reader (standing after the code, or after the
// fields before these): true when they are all there and within their
// bounds.
bool cityCheck(BufReader& r, std::span<const CityFieldDef> fields);

// A message body that starts with its code.
inline ByteVec cityBody(std::uint16_t code) {
  ByteVec b;
  bufPutInt16(b, code);
  return b;
}

// The protocol name of the hello and the client version it announces in 302.
inline constexpr const char* kCityProtocolName = "NuvroCityClient2";
inline constexpr std::uint16_t kCityClientVersion = 50;

// Answers to invitations (result bytes).
inline constexpr std::uint8_t kCityDeclined = 3;
inline constexpr std::uint8_t kCityAccepted = 4;
inline constexpr std::uint8_t kCityNotSupported = 10;

}  // namespace nuvro
