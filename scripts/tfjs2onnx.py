#!/usr/bin/python3
"""Converts a TF.js graph model (model.json + weight shards) into ONNX for OpenCV's DNN module.

Only plain convolutional graphs are handled: the op subset of MoveNet, CenterNet and the iris model
(Placeholder, Const, Cast, Identity, Sub, Mul, Add, RealDiv, Conv2D and its fused/depthwise forms,
MaxPool, ResizeBilinear, Mean, Relu, Relu6, Prelu, Sigmoid, Pad, ConcatV2). Layout NHWC -> NCHW.
Anything else stops the conversion with an error, so a half-converted model is never written.

Usage: tfjs2onnx.py model.json out.onnx HEIGHT WIDTH OUTPUT_NODE [OUTPUT_NODE ...]
The ONNX output of each node is named after its layer (".../conv2d_4/BiasAdd" -> "conv2d_4").
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def load_weights(model, base):
    consts = {}
    for group in model['weightsManifest']:
        buf = b''.join(open(os.path.join(base, p), 'rb').read() for p in group['paths'])
        off = 0
        for w in group['weights']:
            shape = w['shape']
            n = int(np.prod(shape)) if shape else 1
            q = w.get('quantization')
            if q and q['dtype'] == 'float16':
                a = np.frombuffer(buf, np.float16, n, off).astype(np.float32)
                off += 2 * n
            elif q and q['dtype'] in ('uint8', 'uint16'):
                dt = np.uint8 if q['dtype'] == 'uint8' else np.uint16
                a = np.frombuffer(buf, dt, n, off).astype(np.float32) * q['scale'] + q['min']
                off += n * np.dtype(dt).itemsize
            else:
                dt = {'float32': np.float32, 'int32': np.int32, 'bool': np.bool_}[w['dtype']]
                a = np.frombuffer(buf, dt, n, off)
                off += n * np.dtype(dt).itemsize
            consts[w['name']] = a.reshape(shape)
    return consts


class Converter:
    def __init__(self, model, consts, height, width):
        self.nodes = {n['name']: n for n in model['modelTopology']['node']}
        self.consts = consts
        self.H, self.W = height, width
        self.onodes, self.inits, self.shapes, self.done = [], [], {}, {}
        # Constants embedded in the graph itself.
        for n in self.nodes.values():
            if n['op'] == 'Const' and n['name'] not in consts:
                t = n['attr']['value']['tensor']
                shape = [int(d.get('size', 0)) for d in t.get('tensorShape', {}).get('dim', [])]
                if 'intVal' in t:
                    consts[n['name']] = np.array([int(v) for v in t['intVal']], np.int32).reshape(shape or [-1])
                elif 'floatVal' in t:
                    consts[n['name']] = np.array(t['floatVal'], np.float32).reshape(shape or [-1])

    @staticmethod
    def attr_str(attr, key):
        return base64.b64decode(attr[key]['s']).decode() if key in attr else None

    def init(self, name, arr):
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(arr), name))
        return name

    def nchw_const(self, arr, name):
        arr = np.asarray(arr, np.float32)
        if arr.ndim == 1 and arr.size > 1:
            arr = arr.reshape(1, -1, 1, 1)
        elif arr.ndim == 4:
            arr = arr.transpose(0, 3, 1, 2)
        return self.init(name + '__c', arr)

    @staticmethod
    def same_pads(h, w, kh, kw, sh, sw):
        oh, ow = -(-h // sh), -(-w // sw)
        ph = max((oh - 1) * sh + kh - h, 0)
        pw = max((ow - 1) * sw + kw - w, 0)
        return [ph // 2, pw // 2, ph - ph // 2, pw - pw // 2], (oh, ow)

    def activation(self, name, x, kind, extra=None):
        if kind == 'Relu':
            self.onodes.append(helper.make_node('Relu', [x], [name]))
        elif kind == 'Relu6':
            # Attribute-form Clip: OpenCV 4.6 rejects the three-input form.
            self.onodes.append(helper.make_node('Clip', [x], [name], min=0.0, max=6.0))
        elif kind == 'Prelu':
            self.onodes.append(helper.make_node('PRelu', [x, self.nchw_const(self.consts[extra], name + '_alpha')], [name]))
        elif kind == 'Sigmoid':
            self.onodes.append(helper.make_node('Sigmoid', [x], [name]))
        else:
            raise SystemExit('tfjs2onnx: unsupported activation ' + kind)
        self.shapes[name] = self.shapes[x]

    def conv(self, name, x, wname, bname, strides, padding, depthwise, act, extra):
        h, w = self.shapes[x]
        k = self.consts[wname]
        if depthwise:  # H W C M -> (C*M) 1 H W
            kh, kw, c, m = k.shape
            wk = k.transpose(2, 3, 0, 1).reshape(c * m, 1, kh, kw)
            group = c
        else:  # H W I O -> O I H W
            kh, kw = k.shape[:2]
            wk = k.transpose(3, 2, 0, 1)
            group = 1
        sh, sw = strides[1], strides[2]
        if padding == 'SAME':
            pads, (oh, ow) = self.same_pads(h, w, kh, kw, sh, sw)
        else:
            pads, (oh, ow) = [0, 0, 0, 0], ((h - kh) // sh + 1, (w - kw) // sw + 1)
        ins = [x, self.init(name + '__w', wk.astype(np.float32))]
        if bname is not None:
            ins.append(self.init(name + '__b', self.consts[bname].astype(np.float32).reshape(-1)))
        y = name if not act else name + '__pre'
        self.onodes.append(helper.make_node('Conv', ins, [y], kernel_shape=[kh, kw], strides=[sh, sw], pads=pads, group=group))
        self.shapes[y] = (oh, ow)
        if act:
            self.activation(name, y, act, extra)
        return name

    def emit(self, nm):
        nm = nm.split(':')[0] if nm.endswith(':0') else nm
        if nm in self.done:
            return self.done[nm]
        n = self.nodes[nm]
        op = n['op']
        a = n.get('attr', {})
        ins = [(i.split(':')[0] if i.endswith(':0') else i) for i in n.get('input', []) if not i.startswith('^')]
        if op == 'Placeholder':
            self.shapes[nm] = (self.H, self.W)
            r = nm
        elif op in ('Cast', 'Identity'):
            r = self.emit(ins[0])
            self.shapes[nm] = self.shapes[r]
        elif op in ('Sub', 'Mul', 'AddV2', 'Add', 'RealDiv'):
            onnx_op = {'Sub': 'Sub', 'Mul': 'Mul', 'AddV2': 'Add', 'Add': 'Add', 'RealDiv': 'Div'}[op]
            xs = []
            for i in ins:
                if i in self.consts and self.nodes[i]['op'] == 'Const':
                    xs.append(self.nchw_const(self.consts[i], nm + '_' + str(len(xs))))
                else:
                    xs.append(self.emit(i))
            self.onodes.append(helper.make_node(onnx_op, xs, [nm]))
            self.shapes[nm] = max((self.shapes[x] for x in xs if x in self.shapes), key=lambda s: s[0] * s[1])
            r = nm
        elif op in ('_FusedConv2D', 'Conv2D', 'FusedDepthwiseConv2dNative', 'DepthwiseConv2dNative'):
            x = self.emit(ins[0])
            fused = [base64.b64decode(f).decode() for f in a.get('fused_ops', {}).get('list', {}).get('s', [])]
            if fused and fused[0] != 'BiasAdd':
                raise SystemExit('tfjs2onnx: unsupported fusion %s in %s' % (fused, nm))
            strides = [int(v) for v in a['strides']['list']['i']]
            bias = ins[2] if len(ins) > 2 and 'BiasAdd' in fused else None
            acts = [f for f in fused if f != 'BiasAdd']
            extra = ins[3] if len(ins) > 3 else None
            r = self.conv(nm, x, ins[1], bias, strides, self.attr_str(a, 'padding'), 'Depthwise' in op,
                          acts[0] if acts else None, extra)
        elif op == 'MaxPool':
            x = self.emit(ins[0])
            k = [int(v) for v in a['ksize']['list']['i']]
            st = [int(v) for v in a['strides']['list']['i']]
            h, w = self.shapes[x]
            if self.attr_str(a, 'padding') == 'SAME':
                pads, (oh, ow) = self.same_pads(h, w, k[1], k[2], st[1], st[2])
            else:
                pads, (oh, ow) = [0] * 4, ((h - k[1]) // st[1] + 1, (w - k[2]) // st[2] + 1)
            self.onodes.append(helper.make_node('MaxPool', [x], [nm], kernel_shape=k[1:3], strides=st[1:3], pads=pads))
            self.shapes[nm] = (oh, ow)
            r = nm
        elif op == 'ResizeBilinear':
            x = self.emit(ins[0])
            h, w = self.shapes[x]
            if ins[1] in self.consts:
                oh, ow = [int(v) for v in self.consts[ins[1]]]
            else:  # Shape -> StridedSlice -> Mul(2): the Keras UpSampling2D pattern
                oh, ow = 2 * h, 2 * w
            hp = a.get('half_pixel_centers', {}).get('b', False)
            ac = a.get('align_corners', {}).get('b', False)
            mode = 'align_corners' if ac else ('half_pixel' if hp else 'asymmetric')
            roi = self.init(nm + '__roi', np.array([], np.float32))
            sc = self.init(nm + '__sc', np.array([1, 1, oh / h, ow / w], np.float32))
            self.onodes.append(helper.make_node('Resize', [x, roi, sc], [nm], mode='linear', coordinate_transformation_mode=mode))
            self.shapes[nm] = (oh, ow)
            r = nm
        elif op == 'Mean':
            x = self.emit(ins[0])
            axes = [{1: 2, 2: 3, 3: 1, -1: 1}[int(v)] for v in np.asarray(self.consts[ins[1]]).reshape(-1)]
            if not a.get('keep_dims', {}).get('b', False):
                raise SystemExit('tfjs2onnx: Mean without keep_dims in ' + nm)
            if sorted(axes) == [2, 3]:
                self.onodes.append(helper.make_node('GlobalAveragePool', [x], [nm]))
                self.shapes[nm] = (1, 1)
            else:
                self.onodes.append(helper.make_node('ReduceMean', [x], [nm], axes=axes, keepdims=1))
                self.shapes[nm] = self.shapes[x]
            r = nm
        elif op == 'Prelu':
            x = self.emit(ins[0])
            self.activation(nm, x, 'Prelu', ins[1])
            r = nm
        elif op in ('Relu', 'Relu6', 'Sigmoid'):
            x = self.emit(ins[0])
            self.activation(nm, x, op)
            r = nm
        elif op == 'Pad':
            x = self.emit(ins[0])
            p = self.consts[ins[1]].reshape(4, 2)  # NHWC (before, after) pairs
            h, w = self.shapes[x]
            pads = [int(p[0, 0]), int(p[3, 0]), int(p[1, 0]), int(p[2, 0]),
                    int(p[0, 1]), int(p[3, 1]), int(p[1, 1]), int(p[2, 1])]
            self.onodes.append(helper.make_node('Pad', [x, self.init(nm + '__p', np.array(pads, np.int64))], [nm], mode='constant'))
            self.shapes[nm] = (h + int(p[1].sum()), w + int(p[2].sum()))
            r = nm
        elif op == 'ConcatV2':
            xs = [self.emit(i) for i in ins[:-1]]
            ax = {3: 1, -1: 1, 1: 2, 2: 3}[int(self.consts[ins[-1]].reshape(-1)[0])]
            self.onodes.append(helper.make_node('Concat', xs, [nm], axis=ax))
            self.shapes[nm] = self.shapes[xs[0]]
            r = nm
        else:
            raise SystemExit('tfjs2onnx: unsupported op %s (%s)' % (op, nm))
        self.done[nm] = r
        return r


def main(argv):
    if len(argv) < 6:
        raise SystemExit(__doc__)
    src, dst, height, width, outs = argv[1], argv[2], int(argv[3]), int(argv[4]), argv[5:]
    model = json.load(open(src))
    conv = Converter(model, load_weights(model, os.path.dirname(src)), height, width)
    inp = [n for n in conv.nodes.values() if n['op'] == 'Placeholder'][0]['name']
    outputs = []
    for o in outs:
        r = conv.emit(o)
        parts = o.split('/')
        name = parts[-2] if len(parts) > 1 and parts[-1] in ('BiasAdd', 'Relu', 'Relu6') else parts[-1]
        conv.onodes.append(helper.make_node('Identity', [r], [name]))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, ['n', 'c', 'h', 'w']))
    graph = helper.make_graph(conv.onodes, 'tfjs', [helper.make_tensor_value_info(inp, TensorProto.FLOAT, [1, 3, height, width])],
                              outputs, conv.inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)], producer_name='qel-tfjs2onnx')
    m.ir_version = 6
    tmp = dst + '.part'
    onnx.save(m, tmp)
    os.replace(tmp, dst)
    print('tfjs2onnx: wrote %s (%d nodes, %d KiB weights)' % (dst, len(conv.onodes), sum(i.ByteSize() for i in conv.inits) // 1024))


if __name__ == '__main__':
    main(sys.argv)
