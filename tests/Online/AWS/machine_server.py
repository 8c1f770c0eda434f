#!/usr/bin/python3
"""A fake of the machine services on 127.0.0.1 (flask): the EC2 Query API (DescribeInstances, StartInstances,
StopInstances) and the SSM JSON API (SendCommand), answering as the services' documentation shows.

Every request's signature is checked with botocore's signer (service and region from its credential scope),
against --key/--secret/--token or, once the fake has told a client its session expired, the renewed set
--renewed-key/--renewed-secret/--renewed-token; the payload hash header must be the body's. A request that fails
the check gets AuthFailure. Prints "PORT <n>" first, then one line per request: the action (or target), the
access key id it was signed with, and its parameters as sorted JSON.

--instances is a JSON file: [{"reservation": "r-1", "instances": [{"id": "i-1", "state": "running",
"user": "u-1"}]}]; instances whose "user" is the filter's tag:UserID value are listed.
Control: POST /__expire?times=N answers the next N requests with ExpiredToken (or the code given as code=, as
the JSON services name it: ExpiredTokenException).
"""
import argparse
import hashlib
import json
import logging
import sys
import threading
import urllib.parse

from flask import Flask, Response, request

import signature_check

ARGS = None
LOCK = threading.Lock()
EXPIRE = [0]
EXPIRE_CODE = ['ExpiredToken']
app = Flask(__name__)
STATES = {'pending': 0, 'running': 16, 'shutting-down': 32, 'terminated': 48, 'stopping': 64, 'stopped': 80}


def key_sets():
    sets = [(ARGS.key, ARGS.secret, ARGS.token or None)]
    if ARGS.renewed_key:
        sets.append((ARGS.renewed_key, ARGS.renewed_secret, ARGS.renewed_token or None))
    return sets


def signed_with(body):
    """The access key id whose signature the request carries, or None."""
    if request.headers.get('X-Amz-Content-Sha256') != hashlib.sha256(body).hexdigest():
        return None
    query = request.query_string.decode()
    access, ok = signature_check.check(request.method, 'http://%s%s%s' % (
        request.headers['Host'], request.path, '?' + query if query else ''), request.headers, body, key_sets(),
        ('ec2', 'ssm'), ('us-east-2',))
    return access if ok else None


def ec2_error(code, message, status):
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Response><Errors><Error><Code>%s</Code><Message>%s</Message>'
            '</Error></Errors><RequestID>ea966190-f9aa-478e-9ede-example</RequestID></Response>' % (code, message))
    return Response(body, status, content_type='text/xml;charset=UTF-8')


def ssm_error(code, message, status):
    return Response(json.dumps({'__type': code, 'message': message}), status,
                    content_type='application/x-amz-json-1.1')


def instances():
    with open(ARGS.instances) as f:
        return json.load(f)


def describe(params):
    user = None
    if params.get('Filter.1.Name') == 'tag:UserID':
        user = params.get('Filter.1.Value.1')
    reservations = ''
    for reservation in instances():
        items = ''
        for instance in reservation['instances']:
            if instance.get('user') != user:
                continue
            items += ('<item><instanceId>%s</instanceId><imageId>ami-1a2b3c4d</imageId><instanceState><code>%d</code>'
                      '<name>%s</name></instanceState><privateDnsName/><instanceType>t3.micro</instanceType>'
                      '<tagSet><item><key>UserID</key><value>%s</value></item></tagSet></item>'
                      % (instance['id'], STATES.get(instance['state'], 0), instance['state'], instance['user']))
        if items:
            reservations += ('<item><reservationId>%s</reservationId><ownerId>123456789012</ownerId><groupSet/>'
                             '<instancesSet>%s</instancesSet></item>' % (reservation['reservation'], items))
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<DescribeInstancesResponse '
            'xmlns="http://ec2.amazonaws.com/doc/2016-11-15/"><requestId>8f7724cf-496f-496e-8fe3-example</requestId>'
            '<reservationSet>%s</reservationSet></DescribeInstancesResponse>' % reservations)
    return Response(body, 200, content_type='text/xml;charset=UTF-8')


def change(action, params):
    ids = [value for name, value in sorted(params.items()) if name.startswith('InstanceId.')]
    known = {i['id']: i for r in instances() for i in r['instances']}
    if not ids or any(i not in known for i in ids):
        return ec2_error('InvalidInstanceID.NotFound', "The instance ID '%s' does not exist" % ','.join(ids), 400)
    element = 'StartInstancesResponse' if action == 'StartInstances' else 'StopInstancesResponse'
    now, then = ('pending', 'stopped') if action == 'StartInstances' else ('stopping', 'running')
    items = ''.join('<item><instanceId>%s</instanceId><currentState><code>%d</code><name>%s</name></currentState>'
                    '<previousState><code>%d</code><name>%s</name></previousState></item>'
                    % (i, STATES[now], now, STATES[then], then) for i in ids)
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<%s xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">'
            '<requestId>1a2b3c4d-7890-1234-5678-example</requestId><instancesSet>%s</instancesSet></%s>'
            % (element, items, element))
    return Response(body, 200, content_type='text/xml;charset=UTF-8')


@app.route('/__expire', methods=['POST'])
def expire():
    with LOCK:
        EXPIRE[0] = int(request.args.get('times', '1'))
        EXPIRE_CODE[0] = request.args.get('code', 'ExpiredToken')
    return 'ok'


@app.route('/', methods=['POST'])
def service():
    body = request.get_data()
    target = request.headers.get('X-Amz-Target')
    if target is not None:
        action = target
        params = json.loads(body.decode() or '{}')
    else:
        form = urllib.parse.parse_qs(body.decode(), keep_blank_values=True)
        params = {name: values[0] for name, values in form.items()}
        action = params.pop('Action', '')
    key = signed_with(body)
    print('%s %s %s' % (action, key, json.dumps(params, sort_keys=True)), flush=True)
    with LOCK:
        expired = EXPIRE[0] > 0
        if expired:
            EXPIRE[0] -= 1
        expired_code = EXPIRE_CODE[0]
    if target is not None:
        if key is None:
            return ssm_error('UnrecognizedClientException', 'The security token included in the request is invalid.',
                             400)
        if expired:
            return ssm_error(expired_code, 'The security token included in the request is expired', 400)
        if target != 'AmazonSSM.SendCommand':
            return ssm_error('UnknownOperationException', '', 400)
        if params.get('DocumentName') != 'AWS-RunPowerShellScript' or not params.get('InstanceIds'):
            return ssm_error('InvalidDocument', 'Document is not valid', 400)
        return Response(json.dumps({'Command': {
            'CommandId': 'ef7fdfd8-9b57-4151-a15c-example', 'DocumentName': params['DocumentName'],
            'InstanceIds': params['InstanceIds'], 'Parameters': params.get('Parameters', {}), 'Status': 'Pending',
            'StatusDetails': 'Pending', 'RequestedDateTime': 1.0}}), 200, content_type='application/x-amz-json-1.1')
    if key is None:
        return ec2_error('AuthFailure', 'AWS was not able to validate the provided access credentials', 401)
    if expired:
        return ec2_error(expired_code, 'The security token included in the request is expired', 400)
    if params.get('Version') != '2016-11-15':
        return ec2_error('InvalidParameterValue', 'Version', 400)
    if action == 'DescribeInstances':
        return describe(params)
    if action in ('StartInstances', 'StopInstances'):
        return change(action, params)
    return ec2_error('InvalidAction', 'The action %s is not valid for this web service.' % action, 400)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('--key', '--secret', '--token', '--renewed-key', '--renewed-secret', '--renewed-token',
                 '--instances'):
        parser.add_argument(name, default='')
    ARGS = parser.parse_args()
    logging.getLogger('werkzeug').setLevel(logging.ERROR)
    from werkzeug.serving import make_server
    server = make_server('127.0.0.1', 0, app, threaded=True)
    print('PORT %d' % server.server_port, flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
