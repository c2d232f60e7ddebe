// log_capture.cpp - syslog defined in the test executable, and GLib's print and log output caught
//
// The module is built with _FORTIFY_SOURCE, so it calls __syslog_chk; without
// it, syslog. Both land here, formatted as the C library would.

// The fortified syslog.h would turn the definitions below into inline wrappers.
#undef _FORTIFY_SOURCE

#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <syslog.h>

#include <glib.h>

extern "C" {
// Argument 3 is the format and 4 the first value, so the compiler checks callers; the va_list form
// below has 0 there, as its values cannot be checked.
void __syslog_chk(int priority, int flag, const char *format, ...)
	__attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
	__attribute__((format(printf, 3, 0)));
}

namespace vantrel::test {

namespace {

// Held while a message is appended, since threads other than the test's can log too.
std::mutex logs_lock;
std::vector<LogMessage> messages;
std::string printed_text;
std::vector<GLibMessage> glib;

bool echo()
{
	// Read from the environment once, at the first captured message; setting the variable later
	// changes nothing.
	static const bool enabled = std::getenv("VANTREL_TEST_ECHO_LOGS") != nullptr;
	return enabled;
}

// Formats in two passes, first to measure and then to write. A null format or a formatting error
// still leaves a record, with empty text.
__attribute__((format(printf, 2, 0))) void record_syslog(int priority, const char *format,
							 va_list args)
{
	std::string text;
	if (format) {
		va_list copy;
		// The measuring pass uses up its argument list, so it gets a copy and args stays whole for
		// the second pass.
		va_copy(copy, args);
		const int length = std::vsnprintf(nullptr, 0, format, copy);
		va_end(copy);
		if (length > 0) {
			// vsnprintf counts without the terminating null but writes it: for "abc" the length is
			// 3, the buffer 4, and the last resize drops the null again.
			text.resize(static_cast<size_t>(length) + 1);
			std::vsnprintf(&text[0], text.size(), format, args);
			text.resize(static_cast<size_t>(length));
		}
	}

	if (echo())
		std::fprintf(stderr, "[syslog %d] %s\n", priority, text.c_str());
	std::lock_guard<std::mutex> guard(logs_lock);
	messages.push_back({ priority, std::move(text) });
}

constexpr GLogLevelFlags CAPTURED_LEVELS = static_cast<GLogLevelFlags>(
	G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);

void record_glib(GLogLevelFlags level, const char *domain, const char *text)
{
	if (echo())
		std::fprintf(stderr, "[glib %d] %s: %s\n", level & G_LOG_LEVEL_MASK,
			     domain ? domain : "", text ? text : "");
	std::lock_guard<std::mutex> guard(logs_lock);
	// The mask drops the fatal and recursion flags, so a fatal warning compares equal to
	// G_LOG_LEVEL_WARNING. Null domain and text become empty strings.
	glib.push_back({ level & G_LOG_LEVEL_MASK, domain ? domain : "", text ? text : "" });
}

void print_handler(const gchar *text)
{
	if (echo())
		std::fprintf(stderr, "[g_print] %s\n", text);
	std::lock_guard<std::mutex> guard(logs_lock);
	printed_text += text;
}

// For g_log(), g_return_if_fail_warning() included.
void log_handler(const gchar *domain, GLogLevelFlags level, const gchar *text, gpointer data)
{
	// Messages, info and debug output are not kept; they go on to GLib's default handler.
	if (level & CAPTURED_LEVELS)
		record_glib(level, domain, text);
	else
		g_log_default_handler(domain, level, text, data);
}

// For structured logging, which bypasses the handlers above.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, gsize count,
			    gpointer data)
{
	if (!(level & CAPTURED_LEVELS))
		return g_log_writer_default(level, fields, count, data);

	// Fields come in no fixed order and either may be absent; record_glib() accepts null for both.
	const char *domain = nullptr;
	const char *text = nullptr;
	for (gsize i = 0; i < count; ++i) {
		if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
			domain = static_cast<const char *>(fields[i].value);
		else if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
			text = static_cast<const char *>(fields[i].value);
	}
	record_glib(level, domain, text);
	// Tells GLib the message is dealt with, so it is not written elsewhere as well.
	return G_LOG_WRITER_HANDLED;
}

} // namespace

void install_log_capture()
{
	static std::once_flag installed;
	// GLib allows the writer function to be set only once in a process, so repeated calls must not
	// get this far.
	std::call_once(installed, [] {
		g_set_print_handler(print_handler);
		g_log_set_default_handler(log_handler, nullptr);
		// GLib picks a handler only if its mask covers all bits of the message's level, so the
		// fatal and recursion flags are included for messages that carry them.
		g_log_set_handler(nullptr,
				  static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL
							      | G_LOG_FLAG_RECURSION),
				  log_handler, nullptr);
		g_log_set_writer_func(log_writer, nullptr, nullptr);
	});
}

const std::vector<LogMessage> &syslog_messages()
{
	// This is the live list, not a copy as in glib_messages(): clear_logs() empties it under a
	// kept reference.
	return messages;
}

const std::string &printed()
{
	return printed_text;
}

std::vector<std::string> glib_warnings()
{
	std::vector<std::string> texts;
	for (const GLibMessage &message : glib_messages())
		texts.push_back(message.domain.empty() ? message.text
						       : message.domain + ": " + message.text);
	return texts;
}

std::vector<GLibMessage> glib_messages()
{
	// Copied under the lock, so the caller can walk the result while more messages arrive.
	std::lock_guard<std::mutex> guard(logs_lock);
	return glib;
}

void clear_logs()
{
	std::lock_guard<std::mutex> guard(logs_lock);
	messages.clear();
	printed_text.clear();
	glib.clear();
}

} // namespace vantrel::test

// The C library's entry points, in the executable so that the module binds to them.
extern "C" {

void vsyslog(int priority, const char *format, va_list args)
{
	vantrel::test::record_syslog(priority, format, args);
}

void syslog(int priority, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vantrel::test::record_syslog(priority, format, args);
	va_end(args);
}

// The fortify flag has no effect on the recorded text and is dropped.
void __vsyslog_chk(int priority, int, const char *format, va_list args)
{
	vantrel::test::record_syslog(priority, format, args);
}

void __syslog_chk(int priority, int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vantrel::test::record_syslog(priority, format, args);
	va_end(args);
}

} // extern "C"
