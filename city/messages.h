// The NuvroCity service protocol: every message code of the one service
// connection, as both the client and the service daemon compile it. A
// message is one frame of type 1 whose body starts with a 16-bit code and
// goes on with that code's fields (byte-buffer helpers, wire/buf.h).
//
// CITY_MESSAGES lists each (code, direction) once: its name, who owns it, and
// for a message that names another user and is relayed to that user, the
// code it is delivered as (the service puts the sender's name in place of
// the peer's). Some codes travel in both directions with different fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nuvro {

// Sent by the client (C) or by the service (S).
enum class CityDir : std::uint8_t { kC, kS };

// What owns a message.
enum class CityFeature : std::uint8_t {
  kSession,    // connection and session start
  kLogin,      // login and account
  kFriends,    // friends, presence and instant messages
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
};

// X(code, dir, name, feature, deliveredAs); deliveredAs is 0 for a message
// the service does not relay to another user.
#define CITY_MESSAGES(X)                                  \
  X(1, kS, kCityNotice, kSession, 0)                      \
  X(2, kC, kCityImSend, kFriends, 4)                      \
  X(4, kS, kCityImReceived, kFriends, 0)                  \
  X(5, kC, kCityFriendChange, kFriends, 0)                \
  X(6, kS, kCityIgnored6, kNone, 0)                       \
  X(9, kS, kCityPresence, kFriends, 0)                    \
  X(10, kS, kCityIgnored10, kNone, 0)                     \
  X(11, kS, kCityFriendsList, kFriends, 0)                \
  X(12, kS, kCityFriendRemoved, kFriends, 0)              \
  X(13, kC, kCityTypingSend, kFriends, 14)                \
  X(14, kS, kCityTyping, kFriends, 0)                     \
  X(15, kC, kCityImAck, kFriends, 16)                     \
  X(16, kS, kCityImDelivered, kFriends, 0)                \
  X(17, kS, kCityInvalidLogin, kLogin, 0)                 \
  X(18, kS, kCityServerChallenge, kSession, 0)            \
  X(18, kC, kCityClientChallenge, kSession, 0)            \
  X(19, kC, kCityClientProof, kSession, 0)                \
  X(19, kS, kCityServerProof, kSession, 0)                \
  X(20, kS, kCityLoginResult, kSession, 0)                \
  X(20, kC, kCityServerProven, kSession, 0)               \
  X(21, kC, kCityClientKeySwitch, kSession, 0)            \
  X(21, kS, kCityServerKeySwitch, kSession, 0)            \
  X(23, kS, kCityUpgradeRequired, kLogin, 0)              \
  X(24, kS, kCityFirstLogin, kLogin, 0)                   \
  X(25, kC, kCitySetPassword, kLogin, 0)                  \
  X(26, kS, kCityLoggedInElsewhere, kLogin, 0)            \
  X(27, kC, kCityLogOthersOff, kLogin, 0)                 \
  X(28, kC, kCityCheckPassword, kLogin, 0)                \
  X(29, kS, kCityPasswordChecked, kLogin, 0)              \
  X(30, kC, kCityDetectAsk, kDiscovery, 0)                \
  X(31, kS, kCityDetected31, kDiscovery, 0)               \
  X(32, kS, kCityDetected32, kDiscovery, 0)               \
  X(33, kC, kCityRoomsAsk, kChat, 0)                      \
  X(34, kS, kCityRooms, kChat, 0)                         \
  X(35, kC, kCityRoomCreate, kChat, 0)                    \
  X(36, kC, kCityRoomEnter, kChat, 0)                     \
  X(37, kS, kCityRoomMembers, kChat, 0)                   \
  X(38, kC, kCityRoomSay, kChat, 0)                       \
  X(39, kS, kCityRoomSaid, kChat, 0)                      \
  X(40, kS, kCityRoomEntered, kChat, 0)                   \
  X(41, kC, kCityRoomLeave, kChat, 0)                     \
  X(42, kS, kCityRoomLeft, kChat, 0)                      \
  X(43, kC, kCityWhiteboardSend, kChat, 0)                \
  X(44, kS, kCityWhiteboard, kChat, 0)                    \
  X(145, kC, kCityRelaySend, kRelay, 146)                 \
  X(146, kS, kCityRelayReceived, kRelay, 0)               \
  X(147, kS, kCityIgnored147, kNone, 0)                   \
  X(148, kC, kCityCreateUser, kLogin, 0)                  \
  X(149, kS, kCityUserCreated, kLogin, 0)                 \
  X(150, kC, kCityFriendsListSeen, kFriends, 0)           \
  X(151, kC, kCityInviteView, kActions, 152)              \
  X(152, kS, kCityInvitedToView, kActions, 0)             \
  X(153, kC, kCityInviteViewAnswer, kActions, 154)        \
  X(154, kS, kCityInviteViewAnswered, kActions, 0)        \
  X(155, kC, kCityAskControl, kActions, 156)              \
  X(156, kS, kCityControlAsked, kActions, 0)              \
  X(157, kC, kCityAskControlRefused, kActions, 158)       \
  X(158, kS, kCityAskControlAnswered, kActions, 0)        \
  X(162, kC, kCityRelayAckSend, kRelay, 163)              \
  X(163, kS, kCityRelayAck, kRelay, 0)                    \
  X(165, kS, kCityRelayViewStart, kRelay, 0)              \
  X(166, kC, kCityRelayViewSlot, kRelay, 0)               \
  X(167, kS, kCityRelayShareStart, kRelay, 0)             \
  X(168, kS, kCityRelayPeerGone, kRelay, 0)               \
  X(169, kS, kCityRelayNeeded, kRelay, 0)                 \
  X(170, kS, kCityBannerLinks, kFriends, 0)               \
  X(171, kC, kCityBannerClicked, kFriends, 0)             \
  X(174, kS, kCityUpdateStart, kUpdate, 0)                \
  X(175, kC, kCityUpdateReady, kUpdate, 0)                \
  X(176, kS, kCityUpdateData, kUpdate, 0)                 \
  X(232, kS, kCityIgnored232, kNone, 0)                   \
  X(234, kS, kCityIgnored234, kNone, 0)                   \
  X(235, kS, kCityLoggedOutElsewhere, kLogin, 0)          \
  X(236, kC, kCityRelayViewerNote, kRelay, 0)             \
  X(239, kC, kCityRelayViewerEnd, kRelay, 0)              \
  X(240, kS, kCityRelayShareEnded, kRelay, 0)             \
  X(241, kC, kCityRelayShareEnd, kRelay, 0)               \
  X(242, kS, kCityRelayViewEnded, kRelay, 0)              \
  X(243, kC, kCityPortTestStart, kPortTest, 0)            \
  X(244, kS, kCityPortTestResult, kPortTest, 0)           \
  X(245, kC, kCityReverseOffer, kRelay, 246)              \
  X(246, kS, kCityReverseOffered, kRelay, 0)              \
  X(247, kC, kCityReverseListen, kRelay, 248)             \
  X(248, kS, kCityReverseListening, kRelay, 0)            \
  X(249, kC, kCityReverseMade, kRelay, 0)                 \
  X(250, kC, kCityRelayShareSlot, kRelay, 251)            \
  X(251, kS, kCityRelayHostSlot, kRelay, 0)               \
  X(301, kS, kCityMessageBox, kActions, 0)                \
  X(302, kC, kCityHello, kSession, 0)                     \
  X(303, kC, kCityClipboardAsk, kClipboard, 304)          \
  X(304, kS, kCityClipboardAsked, kClipboard, 0)          \
  X(305, kC, kCityClipboardAnswer, kClipboard, 306)       \
  X(306, kS, kCityClipboardAnswered, kClipboard, 0)       \
  X(307, kC, kCityClipboardTextSend, kClipboard, 308)     \
  X(308, kS, kCityClipboardText, kClipboard, 0)           \
  X(309, kC, kCityClipboardPictureSend, kClipboard, 310)  \
  X(310, kS, kCityClipboardPicture, kClipboard, 0)        \
  X(311, kC, kCityClipboardPieceSend, kClipboard, 312)    \
  X(312, kS, kCityClipboardPiece, kClipboard, 0)          \
  X(313, kC, kCityClipboardPieceAckSend, kClipboard, 314) \
  X(314, kS, kCityClipboardPieceAck, kClipboard, 0)       \
  X(400, kC, kCityImKeySend, kFriends, 401)               \
  X(401, kS, kCityImKey, kFriends, 0)                     \
  X(410, kC, kCityInviteRoom, kActions, 411)              \
  X(411, kS, kCityInvitedToRoom, kActions, 0)             \
  X(412, kC, kCityInviteRoomRefused, kActions, 413)       \
  X(413, kS, kCityInviteRoomAnswered, kActions, 0)        \
  X(420, kC, kCityImClosedSend, kFriends, 421)            \
  X(421, kS, kCityImClosed, kFriends, 0)                  \
  X(440, kC, kCityInviteVoice, kActions, 441)             \
  X(441, kS, kCityInvitedToVoice, kActions, 0)            \
  X(442, kC, kCityInviteVoiceAnswer, kActions, 443)       \
  X(443, kS, kCityInviteVoiceAnswered, kActions, 0)       \
  X(444, kC, kCityVoiceSend, kMedia, 445)                 \
  X(445, kS, kCityVoice, kMedia, 0)                       \
  X(460, kC, kCitySearchText, kFriends, 0)                \
  X(470, kC, kCityReverseReady, kRelay, 471)              \
  X(471, kS, kCityReverseStart, kRelay, 0)                \
  X(472, kC, kCityReverseDataSend, kRelay, 472)           \
  X(472, kS, kCityReverseData, kRelay, 0)                 \
  X(480, kC, kCityTarotMoveSend, kTarot, 481)             \
  X(481, kS, kCityTarotMove, kTarot, 0)                   \
  X(482, kC, kCityInviteTarot, kActions, 483)             \
  X(483, kS, kCityInvitedToTarot, kActions, 0)            \
  X(484, kC, kCityInviteTarotAnswer, kActions, 485)       \
  X(485, kS, kCityInviteTarotAnswered, kActions, 0)

enum CityCode : std::uint16_t {
#define NUVRO_CITY_CODE(code, dir, name, feature, delivered) name = code,
  CITY_MESSAGES(NUVRO_CITY_CODE)
#undef NUVRO_CITY_CODE
};

struct CityMessageDef {
  std::uint16_t code;
  CityDir dir;
  std::string_view name;  // "kCityImSend"
  CityFeature feature;
  std::uint16_t deliveredAs;  // 0: not relayed to another user
};

std::span<const CityMessageDef> cityMessages();
// The entry of a code in a direction; null for a code the table does not
// list in that direction (such messages are ignored).
const CityMessageDef* cityMessage(std::uint16_t code, CityDir dir);

// The protocol name of the hello and the client version it announces in 302.
inline constexpr const char* kCityProtocolName = "NuvroCityClient2";
inline constexpr std::uint16_t kCityClientVersion = 50;
inline constexpr std::uint32_t kCityBufferSize = 200000;  // send and receive sizes of the link

// Bounds of what a receiver keeps: a message whose name or text is longer is
// malformed and dropped whole.
inline constexpr std::size_t kCityNameMax = 99;    // user names (also the account rule)
inline constexpr std::size_t kCityTextMax = 1000;  // texts, notices, challenges, passwords

// Answers to invitations (result bytes).
inline constexpr std::uint8_t kCityDeclined = 3;
inline constexpr std::uint8_t kCityAccepted = 4;
inline constexpr std::uint8_t kCityNotSupported = 10;

}  // namespace nuvro
