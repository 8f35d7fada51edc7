/*
 * Takes in one card job at a time from the host: a start request announces the byte count, data
 * writes fill a buffer, and the end request has store_card() unpack it. open_action_ ties these
 * steps together, with 0 meaning that no action is open, so data or an end without a start is
 * refused. An accepted card is queued for tick() to move on, while a cancel finds its card by
 * action id. The handlers do not lock mu_ although they change the card list that tick() walks
 * under it, so their caller must hold it.
 */
#include "printer_sim/printer.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "bitmap.h"
#include "cardcheck.h"
#include "chunks.h"
#include "decrypt.h"
#include "printer_sim/host_auth.h"
#include "printer_sim/secure.h"
#include "printer_util.h"
#include "sections.h"

namespace printer_sim {

// ---- print actions ------------------------------------------------------------------------

Outcome Printer::start_action(const QVCHdr& h, const std::string& payload) {
    // The payload is the 4-byte length alone, or the length followed by 20 bytes of host code. The
    // code is looked at only when host_auth is on.
    if (payload.size() != 4 && payload.size() != 24) {
        log_locked("Start Action: payload of " + std::to_string(payload.size()) + " bytes");
        return reply(kStartAction, kErrInvalidParameter, "");
    }
    const std::uint32_t length = le32(payload, 0);
    if (length < kChunkHeaderSize) {
        log_locked("Start Action: data length " + std::to_string(length) + " refused");
        return reply(kStartAction, kErrInvalidParameter, "");
    }
    // Every Write Data for the open action renews last_activity, so action_timeout_ measures
    // silence and not the total time of a slow transfer.
    if (open_action_ != 0) {
        Card* open = find_card(open_action_);
        // An action whose host went quiet is given up, so a lost host cannot wedge the printer.
        if (open != nullptr && Clock::now() - open->last_activity < action_timeout_) {
            log_locked("Start Action: action " + std::to_string(open_action_) + " still open");
            return reply(kStartAction, kErrJobInProgress, "");
        }
        if (open != nullptr) {
            open->stage = Stage::kCancelled;
            open->data.clear();
            open->data.shrink_to_fit();
        }
        log_locked("Start Action: action " + std::to_string(open_action_) +
                   " timed out and is dropped");
        open_action_ = 0;
    }
    const bool host_auth = profile_.setting_int("host_auth", 0) != 0;
    if (host_auth) {
        // The nonce must be the one this printer handed out (good for one action only), and
        // the code the one its host-authentication key gives for it.
        const char* refusal = nullptr;
        HostCode expected{};
        // The order matters: the code at offset 4 is read only once the payload is known to have
        // 24 bytes, and a last_nonce_ of 0 (none outstanding) is refused even if the host sends 0
        // too. CRYPTO_memcmp takes the same time wherever the first difference lies.
        if (payload.size() != 24)
            refusal = "no code";
        else if (last_nonce_ == 0 || h.value != last_nonce_)
            refusal = "stale nonce";
        else if (!expected_host_code(profile_.setting("host_auth_key"), profile_.setting("model"),
                                     message_serial(profile_.setting("serial")), last_nonce_,
                                     &expected))
            refusal = "the profile has no valid host_auth_key";
        else if (CRYPTO_memcmp(expected.data(), payload.data() + 4, expected.size()) != 0)
            refusal = "wrong code";
        // A refusal spends the nonce as well, so the host needs a new one for its next try.
        if (refusal != nullptr) {
            last_nonce_ = 0;
            log_locked(std::string("Start Action: host authentication refused: ") + refusal);
            return reply(kStartAction, kErrHostAuth, "");
        }
    }
    // A block larger than the whole memory can never fit, so this refusal is final, while the next
    // one asks the host to wait. With a base of 1000 bytes and 400 free, a length of 1200 gets
    // kErrNoMemory and 600 gets kErrBusy.
    if (length > base_free_memory_) {
        log_locked("Start Action: " + std::to_string(length) + " bytes exceed the memory");
        return reply(kStartAction, kErrNoMemory, "");
    }
    if (length > free_memory()) {
        // The host retries a busy refusal with the same nonce and code, so the nonce stays good.
        log_locked("Start Action: " + std::to_string(length) + " bytes do not fit the free " +
                   std::to_string(free_memory()) + " yet");
        return reply(kStartAction, kErrBusy, "");
    }
    // On the accepted path the nonce is spent only here, after the last test that can still
    // refuse.
    if (host_auth)
        last_nonce_ = 0;
    Card c;
    c.action_id = next_action_id_++;
    // Id 0 is skipped when the counter wraps, because open_action_ uses 0 for no action.
    if (next_action_id_ == 0)
        next_action_id_ = 1;
    c.ordinal = ++card_counter_;
    c.expected = length;
    c.stage = Stage::kReceiving;
    c.since = c.last_activity = Clock::now();
    c.uuid = random_uuid();
    open_action_ = c.action_id;
    log_locked("Start Action: card " + std::to_string(c.ordinal) + " action " +
               std::to_string(c.action_id) + ", " + std::to_string(length) + " bytes");
    cards_.push_back(std::move(c));
    // Only cards that have ended are dropped, oldest first. An unfinished card at the front stops
    // the loop, so the list can grow past kMaxCardsKept for a while.
    while (cards_.size() > kMaxCardsKept && cards_.front().stage >= Stage::kDone) {
        cards_.pop_front();
    }
    QVCResponseHdr r = base_header(kStartAction);
    // The id is taken from open_action_ because c has been moved from, and the card may sit
    // anywhere in the list.
    r.value = open_action_;
    Outcome o;
    o.bytes = encode_reply(r, "");
    return o;
}

// Adds one piece to the open action's buffer. The host is answered only if it set h.argument;
// otherwise the Outcome stays empty and a surplus comes to light at End Action.
Outcome Printer::write_data(const QVCHdr& h, const std::string& payload) {
    const bool answer = h.argument != 0;
    Outcome o;
    Card* c = open_action_ ? find_card(open_action_) : nullptr;
    if (c == nullptr) {
        log_locked("Write Data without an open action");
        if (answer)
            o = reply(kWriteData, kErrNoJob, "");
        return o;
    }
    c->last_activity = Clock::now();
    // The buffer never holds more than expected, so the subtraction cannot wrap. With 100 bytes
    // announced and 90 held, a piece of 20 is refused whole, and the overflow flag makes End
    // Action fail even if later pieces fit.
    if (payload.size() > c->expected - c->data.size()) {
        c->overflow = true;
        log_locked("Write Data: action " + std::to_string(c->action_id) + " given more than its " +
                   std::to_string(c->expected) + " bytes");
        if (answer)
            o = reply(kWriteData, kErrMoreData, "");
        return o;
    }
    c->data.insert(c->data.end(), payload.begin(), payload.end());
    if (answer)
        o = reply(kWriteData, 0, "");
    return o;
}

Outcome Printer::end_action(const QVCHdr&) {
    Card* c = open_action_ ? find_card(open_action_) : nullptr;
    if (c == nullptr) {
        log_locked("End Action without an open action");
        return reply(kEndAction, kErrNoJob, "");
    }
    // The action is closed before the checks, so a failed card does not block the next Start
    // Action.
    open_action_ = 0;
    if (c->overflow || c->data.size() != c->expected) {
        log_locked("End Action: action " + std::to_string(c->action_id) + " received " +
                   std::to_string(c->data.size()) + " of " + std::to_string(c->expected) +
                   " bytes");
        // Overflow is asked first: a refused piece leaves the buffer short, and going by size
        // alone would report too little data.
        const std::uint16_t err = c->overflow ? kErrMoreData : kErrLessData;
        c->stage = Stage::kFailed;
        c->error_code = err;
        ++done_error_;
        c->data.clear();
        c->data.shrink_to_fit();
        return reply(kEndAction, err, "");
    }
    // The buffer is released only after store_card() has read it. False means broken framing; a
    // card that fails for its content still gets a reply of 0 and shows the failure in its stage
    // and error_code.
    const bool framed = store_card(*c);
    c->data.clear();
    c->data.shrink_to_fit();
    if (!framed)
        return reply(kEndAction, kErrInvalidJobData, "");
    // A download is finished at once and never enters the mechanism, so the counters in
    // finish_card() do not include it.
    if (c->download) {
        c->stage = Stage::kDone;
        c->since = Clock::now();
    } else if (c->stage != Stage::kFailed) {
        // Queued is set before the receive fault is looked for, so that a stage given by the fault
        // is not overwritten. The time in since starts the wait that tick() demands before
        // feeding.
        c->stage = Stage::kQueued;
        c->since = Clock::now();
        stage_fault(*c, "receive");
    }
    return reply(kEndAction, 0, "");
}

// Works on any card still in the list. One that has already ended keeps its outcome, and the host
// gets a success reply all the same. The selector goes only into the log.
Outcome Printer::cancel_action(const QVCHdr& h) {
    Card* c = find_card(h.value);
    if (c == nullptr) {
        log_locked("Cancel Action: action " + std::to_string(h.value) + " unknown");
        return reply(kCancelAction, kErrJobNotFound, "");
    }
    // Without this, Start Action would take the cancelled action for an open one until it timed
    // out.
    if (open_action_ == c->action_id)
        open_action_ = 0;
    if (c->stage < Stage::kDone) {
        c->stage = Stage::kCancelled;
        c->data.clear();
        c->data.shrink_to_fit();
    }
    log_locked("Cancel Action: action " + std::to_string(c->action_id) + " (kind " +
               std::to_string(h.selector) + ")");
    return reply(kCancelAction, 0, "");
}

bool Printer::store_card(Card& card) {
    char name[64];
    // Card 7 with action 12 becomes card-0007-action-12.
    std::snprintf(name, sizeof name, "card-%04d-action-%u", card.ordinal, card.action_id);
    // Without an output folder (a printer embedded for decoding only) nothing is written.
    const bool keep = profile_.setting_int("store_cards", 1) != 0;
    card.folder = output_dir_.empty() || !keep ? std::filesystem::path() : output_dir_ / name;
    std::error_code ec;
    if (!card.folder.empty())
        std::filesystem::create_directories(card.folder, ec);
    // A folder that cannot be made costs only the files: with the path empty, the card is
    // processed as if nothing were to be stored.
    if (!card.folder.empty() && ec) {
        log_locked("card " + std::to_string(card.ordinal) + ": cannot create " +
                   card.folder.string());
        card.folder.clear();
    }
    if (!card.folder.empty()) {
        // The raw block is written before it is parsed, so one with broken framing is kept too.
        write_bytes(card.folder / "block.bin", card.data.data(), card.data.size());
    }
    ChunkWalk walk = walk_chunks(card.data.data(), card.data.size());
    // Serves framing and content errors alike; the return value after each call is what tells
    // end_action() which of the two it was.
    auto fail = [&](std::uint16_t code, const std::string& why) {
        card.stage = Stage::kFailed;
        card.error_code = code;
        ++done_error_;
        log_locked("card " + std::to_string(card.ordinal) + " action " +
                   std::to_string(card.action_id) + " failed: " + why);
    };
    if (walk.error.empty() && walk.chunks.empty())
        walk.error = "no chunk before the end chunk";
    if (!walk.error.empty()) {
        fail(kErrInvalidJobData, walk.error);
        return false;
    }
    // Firmware images, calibration tables and fonts are taken in without printing a card.
    const Chunk& first = walk.chunks.front();
    // Only the first chunk decides. On a match its payload is taken as it stands, and any chunks
    // after it are ignored.
    const char* download = first.tag == "UPGR"                      ? "firmware"
                           : first.tag == "BGJB" && first.kind == 3 ? "calibration"
                           : first.tag == "BGJB" && first.kind == 4 ? "font"
                                                                    : nullptr;
    if (download != nullptr) {
        if (!card.folder.empty()) {
            write_bytes(card.folder / (std::string(download) + ".bin"),
                        card.data.data() + first.payload_offset, first.length);
        }
        card.download = true;
        log_locked(std::string(download) + " download of " + std::to_string(first.length) +
                   " bytes taken (action " + std::to_string(card.action_id) + ")");
        return true;
    }
    DataKey key{};
    // A missing or malformed key is no error yet; it matters only once an encrypted chunk turns
    // up.
    const bool have_key = parse_hex_key(profile_.setting("data_key"), &key);
    int panels = 0;
    std::size_t xml_bytes = 0;
    bool encrypted = false;
    const bool encryption_on = profile_.setting_int("encryption", 0) != 0;
    std::string job_text;
    std::map<int, std::vector<std::uint8_t>> images;
    // The first bad chunk ends the work with a true result, since the framing was sound. Files
    // already written for earlier chunks stay, and check_card() is not reached.
    for (const auto& chunk : walk.chunks) {
        // A copy of its own, so that decryption leaves the received block as it was.
        std::vector<std::uint8_t> payload(card.data.begin() + chunk.payload_offset,
                                          card.data.begin() + chunk.payload_offset + chunk.length);
        if (chunk.flags == 0 && encryption_on) {
            // With encryption on the printer takes encrypted data only.
            fail(kJobErrDecrypt, "plain " + chunk.tag + " while encryption is on");
            return true;
        }
        if (chunk.flags != 0) {
            encrypted = true;
            std::string why;
            if (!have_key) {
                fail(kJobErrDecrypt,
                     "encrypted " + chunk.tag + " but the profile has no valid data_key");
                return true;
            }
            if (!decrypt_payload(key, &payload, &why)) {
                fail(kJobErrDecrypt, "cannot decrypt " + chunk.tag + ": " + why);
                return true;
            }
        }
        if (chunk.tag == "BGJB" && (payload.empty() || payload[0] != '<')) {
            // A job the printer cannot read: with encryption most likely the wrong key.
            fail(chunk.flags != 0 ? kJobErrDecrypt : kJobErrInvalidXml, "job XML is not XML text");
            return true;
        }
        // The first job chunk that names a destination wins, whereas job_text below is replaced by
        // each later job chunk. Images go by kind, so a repeated kind replaces the earlier one.
        if (chunk.tag == "BGJB" && card.destination.empty())
            card.destination = job_destination(payload);
        if (chunk.tag == "BGJB" && job_attribute(payload, "source") == "0")
            card.hand_fed = true;
        if (chunk.tag == "BGJB") {
            job_text.assign(payload.begin(), payload.end());
            station_note_job(card, job_text);
        } else if (chunk.tag == "BTMP")
            images[chunk.kind] = payload;
        // Without a folder the chunk has done its part: job_text and images are already filled for
        // check_card().
        if (card.folder.empty())
            continue;
        if (chunk.tag == "BGJB") {
            xml_bytes = payload.size();
            write_bytes(card.folder / "job.xml", payload.data(), payload.size());
        } else if (chunk.tag == "BTMP") {
            ++panels;
            std::string stem = "panel-" + std::to_string(chunk.kind);
            write_bytes(card.folder / (stem + ".bmp"), payload.data(), payload.size());
            RgbImage image;
            std::string why;
            // The .bmp is saved by now, so a bitmap that gives no PNG is logged and does not fail
            // the card.
            if (!decode_bmp(payload.data(), payload.size(), &image, &why,
                            RowOrder::kFirstRowOnTop)) {
                log_locked("card " + std::to_string(card.ordinal) + " " + stem + ": no PNG (" +
                           why + ")");
            } else if (!write_png(card.folder / (stem + ".png"), image, &why)) {
                log_locked("card " + std::to_string(card.ordinal) + " " + stem + ": " + why);
            }
        } else {
            write_bytes(card.folder / (chunk.tag + "-" + std::to_string(chunk.kind) + ".bin"),
                        payload.data(), payload.size());
        }
    }
    // Findings are only logged; they change neither the card's stage nor the reply.
    for (const std::string& problem : check_card(job_text, images))
        log_locked("card " + std::to_string(card.ordinal) + " check: " + problem);
    log_locked(
        "card " + std::to_string(card.ordinal) + " action " + std::to_string(card.action_id) +
        (card.folder.empty() ? std::string(" checked") : " stored in " + card.folder.string()) +
        ": " + std::to_string(card.data.size()) + " bytes, job XML " + std::to_string(xml_bytes) +
        " bytes, " + std::to_string(panels) + " panel(s)" + (encrypted ? ", decrypted" : ""));
    return true;
}

}  // namespace printer_sim
