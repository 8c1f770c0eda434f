"""The signature check of the fake services of these tests: a request's AWS signature version 4 recomputed with
botocore's signer."""
from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def check(method, url, headers, body, key_sets, services, regions):
    """(access key id, whether the signature is the one a key set with that id gives) for a request; (None, False)
    when it carries no readable signature. `url` is the request's absolute URL, `headers` answers get(name) without
    regard to case, `key_sets` lists (key id, secret, session token or None)."""
    auth = headers.get('Authorization')
    if auth is None:
        return None, False
    try:
        kind, rest = auth.split(' ', 1)
        fields = dict(part.strip().split('=', 1) for part in rest.split(','))
        access, date, region, service, _ = fields['Credential'].split('/')
        signed = fields['SignedHeaders'].split(';')
    except (ValueError, KeyError):
        return None, False
    if kind != 'AWS4-HMAC-SHA256' or region not in regions or service not in services:
        return access, False
    for key, secret, token in key_sets:
        if key != access:
            continue
        if headers.get('X-Amz-Security-Token') != token:
            return access, False
        if token is not None and 'x-amz-security-token' not in signed:
            return access, False
        chosen = {}
        for name in signed:
            value = headers.get(name)
            if value is None:
                return access, False
            chosen[name] = value
        request = AWSRequest(method=method, url=url, headers=chosen, data=body)
        request.context['timestamp'] = headers.get('X-Amz-Date', '')
        signer = (S3SigV4Auth if service == 's3' else SigV4Auth)(Credentials(key, secret, token), service, region)
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        return access, expected == fields.get('Signature') and date == request.context['timestamp'][0:8]
    return access, False
