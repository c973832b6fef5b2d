// SPDX-License-Identifier: MIT
#include "http/failure_reason.h"

namespace http {

std::string TransportReasonUtf8(const TransportError& error)
{
    // A program's own abort outranks the libcurl code: only None falls through to the second
    // switch.
    switch (error.abort) {
    case TransportAbort::None:
        break;
    case TransportAbort::Cancelled:
        return "已取消";
    case TransportAbort::BodyTooLarge:
        return "回答过大";
    case TransportAbort::SinkRefused:
        return "无法写入文件";
    case TransportAbort::BadRequest:
        return "地址不被支持";
    case TransportAbort::OutOfMemory:
        return "内存不足";
    }
    switch (error.code) {
    case CURLE_OK:
        // No abort and CURLE_OK means nothing failed, shown as an empty reason.
        return {};
    case CURLE_COULDNT_CONNECT:
        return "连接被拒绝";
    case CURLE_OPERATION_TIMEDOUT:
        return "超时";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "找不到服务器（DNS）";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "证书不受信任";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    // AddExtraAuthority returns this code for an unreadable or refused extra authority, so that
    // case reads as a TLS failure, not as an untrusted certificate.
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return "TLS 连接失败";
    case CURLE_TOO_MANY_REDIRECTS:
        return "重定向次数过多";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "地址不被支持";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "连接中断";
    case CURLE_OUT_OF_MEMORY:
        return "内存不足";
    case CURLE_WRITE_ERROR:
        return "无法写入文件";
    default:
        // Any code not named above, including ones added by later libcurl releases, gets this
        // generic reason.
        return "网络错误";
    }
}

} // namespace http
