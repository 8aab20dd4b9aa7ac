/*
 * Holds the exact wire strings that a message's `type` is set to and compared with. Each is a
 * QLatin1StringView, which compares with the QString in ParlorMessage without a conversion or an
 * allocation; the comparison is case-sensitive and covers the whole string. Renaming a constant
 * leaves the wire alone, while editing its text changes the protocol for both ends. Nothing ties a
 * type to its payload when a message is decoded, so a known type can arrive with an empty payload,
 * and a handler must test the optional it needs.
 */
#pragma once

#include <QLatin1StringView>

// The `type` values of ParlorMessage. Compare with `message.type == MessageType::inputEvent`.
namespace parlor::MessageType
{

// Session and participants.
inline constexpr QLatin1StringView sessionCreated { "session_created" };
inline constexpr QLatin1StringView waitingApproval { "waiting_approval" };
inline constexpr QLatin1StringView clientApproval { "client_approval" };
inline constexpr QLatin1StringView supportStarted { "support_started" };
inline constexpr QLatin1StringView supportRejected { "support_rejected" };
// Must be matched as a whole string: a prefix test with it would also catch the "error_report_"
// types below.
inline constexpr QLatin1StringView error { "error" };
inline constexpr QLatin1StringView peerReconnecting { "peer_reconnecting" };
inline constexpr QLatin1StringView viewerParticipantState { "viewer_participant_state" };
inline constexpr QLatin1StringView viewerJoinRequest { "viewer_join_request" };
inline constexpr QLatin1StringView viewerJoinAvailability { "viewer_join_availability" };
inline constexpr QLatin1StringView viewerJoinDecision { "viewer_join_decision" };
inline constexpr QLatin1StringView sessionEnd { "session_end" };
inline constexpr QLatin1StringView viewerLeave { "viewer_leave" };
inline constexpr QLatin1StringView clientRemovalRequest { "client_removal_request" };
inline constexpr QLatin1StringView clientRemovalStatus { "client_removal_status" };

// Remote control and screen.
inline constexpr QLatin1StringView inputEvent { "input_event" };
inline constexpr QLatin1StringView powerCommand { "power_command" };
inline constexpr QLatin1StringView powerStatus { "power_status" };
inline constexpr QLatin1StringView screenInfo { "screen_info" };
inline constexpr QLatin1StringView cursorShape { "cursor_shape" };
inline constexpr QLatin1StringView cursorPosition { "cursor_position" };
inline constexpr QLatin1StringView videoStats { "video_stats" };
inline constexpr QLatin1StringView keyframeRequest { "keyframe_request" };
inline constexpr QLatin1StringView transportRoute { "transport_route" };

// Features.
inline constexpr QLatin1StringView clipboard { "clipboard" };
inline constexpr QLatin1StringView chatMessage { "chat_message" };
inline constexpr QLatin1StringView drawing { "drawing" };
inline constexpr QLatin1StringView systemInfoRequest { "system_info_request" };
inline constexpr QLatin1StringView systemInfoResponse { "system_info_response" };
inline constexpr QLatin1StringView errorReportCollect { "error_report_collect" };
inline constexpr QLatin1StringView errorReportSubmit { "error_report_submit" };
inline constexpr QLatin1StringView errorReportAccepted { "error_report_accepted" };
inline constexpr QLatin1StringView recordingRequest { "recording_request" };
inline constexpr QLatin1StringView recordingState { "recording_state" };
inline constexpr QLatin1StringView recordingCancel { "recording_cancel" };
// The payload's `active` is a required key and so is present here too; a false in it is not a
// refusal.
inline constexpr QLatin1StringView recordingDecision { "recording_decision" };
inline constexpr QLatin1StringView recordingStopRequest { "recording_stop_request" };
inline constexpr QLatin1StringView audioSubscribe { "audio_subscribe" };
inline constexpr QLatin1StringView audioFrame { "audio_frame" };
inline constexpr QLatin1StringView voiceCall { "voice_call" };
// Begins with "file_" but not with fileTransferPrefix, so a test on that prefix passes over the
// browse and download types.
inline constexpr QLatin1StringView fileBrowseRequest { "file_browse_request" };
inline constexpr QLatin1StringView fileDownloadRequest { "file_download_request" };
inline constexpr QLatin1StringView fileBrowseResponse { "file_browse_response" };
// The first of seven types that fileTransferPrefix covers, up to "file_transfer_result". A new
// type spelled with that prefix falls under the same payload rule.
inline constexpr QLatin1StringView fileTransferOffer { "file_transfer_offer" };
inline constexpr QLatin1StringView fileTransferAccept { "file_transfer_accept" };
inline constexpr QLatin1StringView fileTransferChunk { "file_transfer_chunk" };
inline constexpr QLatin1StringView fileTransferAck { "file_transfer_ack" };
inline constexpr QLatin1StringView fileTransferComplete { "file_transfer_complete" };
inline constexpr QLatin1StringView fileTransferCancel { "file_transfer_cancel" };
inline constexpr QLatin1StringView fileTransferResult { "file_transfer_result" };

// Transport and encryption.
inline constexpr QLatin1StringView p2pOffer { "p2p_offer" };
// An answer without `sdpMLineIndex` fails to decode as a whole message, not just in its payload.
inline constexpr QLatin1StringView p2pAnswer { "p2p_answer" };
inline constexpr QLatin1StringView p2pCandidate { "p2p_candidate" };
inline constexpr QLatin1StringView e2eeHello { "e2ee_hello" };
inline constexpr QLatin1StringView e2eeKey { "e2ee_key" };
inline constexpr QLatin1StringView e2eeReady { "e2ee_ready" };
inline constexpr QLatin1StringView e2eeRekey { "e2ee_rekey" };
// The sealed message inside has a `type` of its own, so checks for the real type belong after
// decryption, on the inner message.
inline constexpr QLatin1StringView e2eeData { "e2ee_data" };
// The leading underscores keep it out of a prefix test for "p2p_", which matches the three
// signalling types above.
inline constexpr QLatin1StringView p2pControlAck { "__p2p_control_ack" };

// Every message whose type begins with this carries a FileTransferPayload.
inline constexpr QLatin1StringView fileTransferPrefix { "file_transfer_" };

} // namespace parlor::MessageType
