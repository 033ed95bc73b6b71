#pragma once
// The bodies of the shop's replies, built the way the real endpoints write them. Pure functions, so the
// server only picks one and adds the faults.

#include "tools/mock-shop/Scenario.h"

#include <chrono>
#include <string>
#include <string_view>

namespace jdsm::mockshop {

// The product page in code page 936: a <title> of the form "name【行情 报价 价格 评测】-京东" (or the
// scenario's own), the category as "cat: [..]," in the page's script block, and the delisted notice
// "已下柜" only for a delisted product.
std::string productPage(const Product& product);
// Code page 936 page for an unknown product; its title has no "【", like the shop's catch-all page.
std::string notFoundPage();
// A plain HTML error page, as a front server sends for `status`.
std::string errorPage(int status);
// The value of a Retry-After header out of a fault's `retry_after`: "date:N" becomes the HTTP date N
// seconds after `now`; anything else is sent as it is.
std::string retryAfterValue(std::string_view retryAfter, std::chrono::system_clock::time_point now);

// UTF-8 JSON of the chat check; `product` null for an unknown product (no "venderId").
std::string chatJson(const Product* product);
// ASCII JSON of the stock reply, every non-ASCII character as a \u escape. `product` null for an
// unknown product, which reads as out of stock without a price.
std::string stockJson(const Product* product, std::string_view skuId, std::string_view area,
                      const std::string& state);
// The shop's numeric code for a stock word ("现货" 33, "无货" 34, ...); 34 for words it does not know.
int stockStateCode(std::string_view state);
// UTF-8 JSON of the affiliate endpoint. `host` is the request's Host header, for the "{host}" of the
// link template; `product` null for an unknown product (a refusal).
std::string affiliateJson(const Product* product, std::string_view skuId, std::string_view host);

// The shop's verification page (UTF-8 HTML, a script with parentheses among it), which its front
// servers send with status 200 in place of a JSON or JSONP reply when they distrust a client.
std::string verificationPage();
// The risk control's JSON replies, as the shop sends them in place of the data: code 601 (queued, try
// again after "wait" seconds; without a wait when `waitS` is empty) and code 605 (the request needs a
// person's verification).
std::string queuedJson(std::string_view waitS = {});
std::string verifyJson();

// Byte sequences that are no character of code page 936: lone lead bytes (one before an ASCII byte,
// one last), 0xFF and lead bytes whose follower is out of range; and 0x80, which the code page reads
// as the euro sign but a scanner that takes every high byte for a lead byte pairs with its follower.
std::string_view invalidLocalBytes();
// Byte sequences that are not UTF-8: a cut-off character, a lone continuation byte, 0xFF, an overlong
// form, an encoded surrogate and a lone lead byte last.
std::string_view invalidUtf8Bytes();
// `page` with `bytes` in a note at the start of its body, after everything the monitor reads.
std::string insertIntoPage(std::string page, std::string_view bytes);
// `json`, an object, with a first member "note" whose string value is `bytes`.
std::string insertIntoJson(std::string_view json, std::string_view bytes);

// "callback(json)"; the JSON alone when the request named no callback.
std::string wrapJsonp(std::string_view callback, std::string_view json);
// `size` bytes that are neither HTML nor JSON: binary bytes, zero bytes and stray brackets among them.
std::string garbage(std::size_t size);
// `body` grown to at least `size` bytes with filler the reader skips: an HTML comment before "</html>"
// for pages, blanks after the JSON otherwise (inside the JSONP wrapper when there is one).
std::string padPage(std::string body, std::size_t size);
std::string padJson(std::string_view callback, std::string json, std::size_t size);

}  // namespace jdsm::mockshop
