/*
 * Frames and unframes the records of the devhost socket. link_record builds the bytes that
 * write_all can send; on the receiving side feed collects whatever arrives and next cuts whole
 * records from it, so record borders need not match the reads.
 */
#include "link_wire.h"

#include "board_path.h"
#include "byte_order.h"

#include <cerrno>
#include <sys/socket.h>

std::string devhost_dir() { return board_path("/devhost"); }

std::string spi_link_socket_path() { return devhost_dir() + "/spi0.sock"; }

// len must fit the 16-bit length field; data may be null when len is 0.
std::vector<uint8_t> link_record(uint8_t kind, const uint8_t* data, size_t len)
{
    std::vector<uint8_t> record(LINK_HEAD_LEN + len);
    record[0] = kind;
    put_le16(record.data() + 1, uint16_t(len));
    if (len > 0)
        std::copy(data, data + len, record.begin() + LINK_HEAD_LEN);
    return record;
}

void LinkReader::feed(const uint8_t* data, size_t len) { pending_.insert(pending_.end(), data, data + len); }

// Takes one record a call, so call it until it returns 0. After -1 the bytes stay, and later calls
// return -1 too.
int LinkReader::next(uint8_t* kind, std::vector<uint8_t>* payload)
{
    if (pending_.size() < LINK_HEAD_LEN)
        return 0;
    uint16_t len = get_le16(pending_.data() + 1);
    // Judged from the head alone, so a bad length is not waited for.
    if ((pending_[0] != LINK_FRAME && pending_[0] != LINK_TAKEN) || len > LINK_MAX_PAYLOAD ||
        (pending_[0] == LINK_TAKEN && len != 0))
        return -1;
    if (pending_.size() < LINK_HEAD_LEN + len)
        return 0;
    *kind = pending_[0];
    payload->assign(pending_.begin() + LINK_HEAD_LEN, pending_.begin() + LINK_HEAD_LEN + len);
    pending_.erase(pending_.begin(), pending_.begin() + LINK_HEAD_LEN + len);
    return 1;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
        // process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}
