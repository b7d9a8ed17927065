#pragma once

#include "connection/conn_settings.h"
#include "core/error.h"
#include "tasks/mail/mail_message.h"

namespace korvel::tasks::mail {

// Sends `message` through the server: connects (TLS, STARTTLS and
// authentication as the settings say) and delivers it to every recipient,
// Bcc included. Failing to connect or to log in is code 8013, any later
// failure 8014.
Status sendMessage(const connection::SMTPClientSettings& server, const MailMessage& message);

}  // namespace korvel::tasks::mail
