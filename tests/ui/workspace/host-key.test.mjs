// The texts of host keys: the changed-key view, its confirmation, the status bar's key and the
// settings list of known_hosts entries.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "en-US";
const rules = await import("../../../ui/js/workspace/host-key-rules.js");

/** @type {import("../../../ui/js/workspace/host-key-rules.js").HostKeyReview} */
const review = {
    host: "web<1>",
    port: 2222,
    line: 4,
    lineText: "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAC3Nza<&>",
    oldType: "ED25519",
    oldFingerprint: "SHA256:oldOLDold",
    newType: "ECDSA",
    newFingerprint: "SHA256:newNEWnew",
    error: "HOST KEY CHANGED for web<1>:2222 (see ~/.ssh/known_hosts line 4). Possible man-in-the-middle attack; remove the old entry if the change is expected.",
};

describe("changed host key", () => {
    test("only the refusal of a changed key is one", () => {
        const cases = [
            [review.error, true],
            ["HOST KEY CHANGED for a:22 (see ~/.ssh/known_hosts line 1).", true],
            ["known_hosts error: stream did not contain valid UTF-8 (line 2)", false],
            ["connection to a:22 timed out", false],
            ["host key changed for a:22", false],
            [new Error("HOST KEY CHANGED for a:22"), false],
            [undefined, false],
        ];
        for (const [error, want] of cases) assert.equal(rules.isHostKeyChange(error), want, String(error));
    });

    test("the view names the host, both keys, the line and the two actions, all escaped", () => {
        const html = rules.hostKeyViewHtml(review);
        for (const text of [
            "web&lt;1&gt;:2222",
            "ED25519",
            "SHA256:oldOLDold",
            "ECDSA",
            "SHA256:newNEWnew",
            "~/.ssh/known_hosts, line 4:",
            "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAC3Nza&lt;&amp;&gt;",
            "someone may be intercepting the connection",
            ">Close</button>",
            ">Trust the new key</button>",
        ])
            assert.ok(html.includes(text), text);
        assert.ok(!html.includes("web<1>"));
        assert.ok(html.indexOf("SHA256:oldOLDold") < html.indexOf("SHA256:newNEWnew"), "old key first");
    });

    test("the confirmation names the risk, the new key and the line it replaces", () => {
        const text = rules.trustQuestion(review);
        assert.match(text, /someone may be intercepting the connection/);
        assert.match(text, /ECDSA SHA256:newNEWnew/);
        assert.match(text, /web<1>:2222/);
        assert.match(text, /Line 4 of known_hosts will be replaced/);
    });
});

describe("host keys shown", () => {
    test("the status bar shows type and fingerprint as ssh-keygen prints them", () => {
        assert.equal(
            rules.hostKeyStatusText({ type: "ED25519", fingerprint: "SHA256:abc+/def" }),
            "ED25519 SHA256:abc+/def",
        );
    });

    test("the known_hosts list: one row per entry with line and fingerprint for its remove", () => {
        const html = rules.knownHostsListHtml([
            { line: 2, marker: "", host: "|1|c2FsdA==|aGFzaA==", type: "ED25519", fingerprint: "SHA256:a" },
            { line: 7, marker: "@revoked", host: "*.bad<x>", type: "RSA", fingerprint: "SHA256:b" },
        ]);
        const rows = html.match(/<li class="kh-row"[^>]*>/g) ?? [];
        assert.deepEqual(rows, [
            '<li class="kh-row" data-line="2" data-fingerprint="SHA256:a">',
            '<li class="kh-row" data-line="7" data-fingerprint="SHA256:b">',
        ]);
        assert.ok(html.includes("|1|c2FsdA==|aGFzaA=="), "hashed hosts are shown hashed");
        assert.ok(html.includes("<b>@revoked</b> *.bad&lt;x&gt;"));
        assert.equal((html.match(/data-kh-remove>Remove</g) ?? []).length, 2);
        assert.match(rules.knownHostsListHtml([]), /No recorded host keys\./);
    });

    test("removing names the line and its key", () => {
        assert.equal(
            rules.removeQuestion({ line: 7, marker: "", host: "beta", type: "RSA", fingerprint: "SHA256:b" }),
            "Remove known_hosts line 7? beta (RSA SHA256:b)",
        );
    });
});
