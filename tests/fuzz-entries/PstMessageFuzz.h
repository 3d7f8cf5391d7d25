#pragma once
// Fuzz entry of the MIME-to-PST path: the bytes as one RFC 822 message,
// parsed through the GMime bridge and converted into a PST message of a
// seeded in-memory back end, then saved.
#include <cstdint>
#include <exception>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "fuzz-entries/FuzzSupport.h"
#include "mail/EMLMessage.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/PSTMessage.h"
#include "pst/PSTSeededDatabase.h"

namespace velquist_test {

inline void FuzzMimeToPst(const std::uint8_t* data, std::size_t size) {
    auto bytes = boost::make_shared<std::vector<unsigned char>>(data, data + size);
    boost::shared_ptr<GMimeMessage> message = KorvaneMIMEEngineCommon::ParseMessageBytes(bytes);
    if (!message) return;
    auto db = pstcore::create_seeded_database();
    auto folder = boost::make_shared<pstcore::pst_folder>(db, pstcore::kSeededMailFolder,
                                                          boost::shared_ptr<pstcore::pst_folder>());
    pstcore::pst_write_context context(db);
    pstcore::message_ptr target = pstcore::create_folder_message(folder);
    // Conversions may fail with the PST layers' exceptions (a value past
    // what a node holds); the caller of ConvertToPST gets those. What is
    // looked for here is anything worse.
    try {
        KorvaneMIMEEngineCommon::GMimeToPSTMessageConverter(&context).Convert(message.get(), target, true);
        target->save();
    } catch (const std::exception&) {}
}

}  // namespace velquist_test
